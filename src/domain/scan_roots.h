#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/alias_record.h"
#include "domain/scan_mode.h"

namespace koru {

// The directories a scan walks, in walk order.
struct ScanRoots {
  std::vector<std::string> roots;    // normalized raw paths that exist, no two the same object
  std::vector<AliasRecord> aliases;  // the roots left out, with why, in order
};

// Why a user's package directory is left out when a link on its way leads
// out of the user's home.
inline constexpr std::string_view kLinkLeavesHome = "link leaves the home";

// Root weight per root display text, as published in `scan_root_weights`.
using RootWeights = std::map<std::string, std::uint64_t, std::less<>>;

// Builds the scan roots of `mode`: the fixed layout directories, /home or the
// users' package directories, and the entries of /persistent; missing paths
// and later names of an already listed object are dropped. A package
// directory is looked up from its home and left out, with a record, when a
// link on the way leads out of that home (or, where the kernel has no
// openat2, is a link at all). Every file system access goes to `fs_root` +
// path, so tests can point it at a fake tree.
ScanRoots build_scan_roots(ScanMode mode, std::string_view fs_root = "");

// The home directory ("/home/NAME") that a normalized root lying below one
// is looked up from, so that a user's links cannot lead the scan out of it;
// empty for any other root.
std::string_view confining_home(std::string_view root);

// Opens normalized `path` as a path-only handle, following links, as the
// walk finds a scan root: a path below a home from that home by
// open_beneath. Returns -1 with errno set on failure, EXDEV when a link
// leads out of the home.
int open_scan_root(std::string_view path);

// True when `a` sorts before `b` comparing component by component, each
// component bytewise ("/a/b" before "/a-b").
bool path_order_less(std::string_view a, std::string_view b);

// The progress weight of a root, by the category of its path; /home weighs 150.
std::uint64_t root_weight(std::string_view root);

// The weight of every root, keyed by its display text (a later equal text wins).
RootWeights root_weights(const std::vector<std::string>& roots);

}  // namespace koru
