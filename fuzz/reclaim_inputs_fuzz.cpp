// Any bytes as each outside input of `reclaim`: a commit object, the super
// options of an overlay, a boot loader entry, and a name to show. None may
// crash; decoded layer names never grow; shown names stay on one line and
// are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reclaim/boot_entries.h"
#include "reclaim/commit_object.h"
#include "reclaim/escaped_text.h"
#include "reclaim/overlay_layers.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)koru::parse_commit_object(bytes);

  const koru::OverlayLayers layers = koru::overlay_layers(bytes);
  for (const std::string& layer : layers.lower) {
    if (layer.empty() || layer.size() > size) {
      std::abort();
    }
  }
  if (layers.upper.size() > size || layers.work.size() > size) {
    std::abort();
  }

  if (const auto entry = koru::parse_boot_entry("f", bytes)) {
    if (entry->ostree_argument.empty() ||
        entry->ostree_argument.find_first_of(" \t\n") != std::string::npos) {
      std::abort();
    }
  }

  const std::string shown = koru::escaped_text(bytes);
  if (shown.find('\n') != std::string::npos || !koru::is_valid_utf8(shown)) {
    std::abort();
  }
  return 0;
}
