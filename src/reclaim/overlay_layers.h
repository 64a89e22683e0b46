#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace koru {

// The directories an overlay mount is made of, as the mounting process named
// them: its lower layers (the data-only ones included) in order, and its
// upper and work directories (empty for a read-only overlay).
struct OverlayLayers {
  std::vector<std::string> lower;
  std::string upper;
  std::string work;

  bool operator==(const OverlayLayers&) const = default;
};

// Reads the layers out of the super options of an overlay's mount table line
// (MountEntry::super_options). The kernel writes option values with octal
// escapes ("\040" for a space, "\054" for a comma) and separates lower layers
// with ":"; a colon inside a layer's name arrives as "\072" (recent kernels)
// or as an escaped "\134:" (older kernels, which show the name as given).
// "lowerdir+=" and "datadir+=" add one layer each. Other options are ignored.
OverlayLayers overlay_layers(std::string_view super_options);

}  // namespace koru
