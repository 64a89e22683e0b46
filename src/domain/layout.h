/*
 * Holds the absolute directories that path classification tests against; each is normalized
 * without a trailing slash, because the classifier finds the next component at size() + 1, as with
 * "/home" and offset 6.
 */
#pragma once

#include <string_view>

namespace koru {

// Fixed directories of the immutable system's layout.
inline constexpr std::string_view kSystemDeployDir = "/sysroot/ostree/deploy/zenlar/deploy";
inline constexpr std::string_view kBootImmutableDir = "/boot/immutable";
inline constexpr std::string_view kDataDeployDir = "/persistent/ostree/data";
inline constexpr std::string_view kModLayerDir = "/persistent/overlay/data";
inline constexpr std::string_view kSnapshotDir = "/persistent/ostree/snapshot";
inline constexpr std::string_view kQuillfenDir = "/var/lib/quillfen";
inline constexpr std::string_view kHomeDir = "/home";

}  // namespace koru
