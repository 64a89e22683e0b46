/*
 * Builds the ordered list of directories to walk and their progress weights. Candidates come from
 * the fixed layout, then the home directories, then the entries of /persistent. They are
 * normalized and reduced in three passes: equal texts, missing paths, and different names of one
 * file system object. The first name met wins, so the candidate order decides both the walk order
 * and which name of an aliased object is kept.
 */
#include "scanner/scan_roots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "scanner/classify.h"
#include "scanner/layout.h"
#include "scanner/path.h"
#include "util/utf8.h"

namespace koru {
namespace {

// These come first among the candidates, so a later path to the same object is recorded as an
// alias of the one here.
constexpr std::array<std::string_view, 6> kFixedRoots = {
    kSystemDeployDir, kBootImmutableDir, kDataDeployDir, kModLayerDir, kSnapshotDir, kQuillfenDir,
};

// Inode numbers are unique only within one file system, so the device is part of the identity.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileIdentity&) const = default;

  // Found by Abseil through argument-dependent lookup; it must combine the same fields that
  // operator== compares, or equal identities could hash apart.
  template <typename H>
  friend H AbslHashValue(H state, const FileIdentity& identity) {
    return H::combine(std::move(state), identity.dev, identity.ino);
  }
};

// Reads the file system below a prefix, so that tests can use a fake tree.
class RootProbe {
 public:
  explicit RootProbe(std::string_view fs_root) : m_fs_root(fs_root) {}

  // Metadata identity, following symbolic links; nullopt when it cannot be read.
  std::optional<FileIdentity> identity(std::string_view path) const {
    struct stat metadata;
    if (::stat(real(path).c_str(), &metadata) != 0) {
      return std::nullopt;
    }
    return FileIdentity{metadata.st_dev, metadata.st_ino};
  }

  // Also false for a dangling symbolic link or a path whose metadata cannot be read.
  bool exists(std::string_view path) const { return identity(path).has_value(); }

  bool is_directory(std::string_view path) const {
    struct stat metadata;
    return ::stat(real(path).c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
  }

  // The paths of the entries of `directory`; empty when it cannot be read.
  std::vector<std::string> entries(std::string_view directory) const {
    // Paths come in readdir order, which is unspecified, so callers sort what they keep. They are
    // built from `directory` without the prefix, ready to be passed back to the other methods.
    std::vector<std::string> paths;
    DIR* dir = ::opendir(real(directory).c_str());
    if (dir == nullptr) {
      return paths;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      paths.push_back(std::string(directory) + "/" + std::string(name));
    }
    ::closedir(dir);
    return paths;
  }

 private:
  // Plain concatenation: "/tmp/fake" and "/home" give "/tmp/fake/home", and an empty prefix leaves
  // the path as it is.
  std::string real(std::string_view path) const { return m_fs_root + std::string(path); }

  std::string m_fs_root;
};

void sort_by_path_order(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return path_order_less(a, b); });
}

// The users' package directories below /home, sorted.
std::vector<std::string> home_package_directories(const RootProbe& probe) {
  std::vector<std::string> found;
  for (const std::string& home : probe.entries(kHomeDir)) {
    if (!probe.is_directory(home)) {
      continue;
    }
    for (const char* suffix : {"/.quillfen", "/.cache/quillfen"}) {
      std::string candidate = home + suffix;
      if (probe.exists(candidate)) {
        found.push_back(std::move(candidate));
      }
    }
  }
  sort_by_path_order(found);
  return found;
}

}  // namespace

// Walks both paths one component at a time, skipping runs of slashes. For "/a/b" and "/a-b" it
// compares "a" with "a-b" and puts the first one ahead, where a plain byte comparison would not,
// since '-' is below '/'.
bool path_order_less(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < a.size() && a[i] == '/') {
      ++i;
    }
    while (j < b.size() && b[j] == '/') {
      ++j;
    }
    // A path that runs out first is an ancestor and sorts first. When both run out together the
    // result is false, as std::sort needs for equal elements.
    if (i >= a.size() || j >= b.size()) {
      return i >= a.size() && j < b.size();
    }
    // find returns npos for the last component; the minimum turns that into the end of the text.
    const std::size_t a_end = std::min(a.find('/', i), a.size());
    const std::size_t b_end = std::min(b.find('/', j), b.size());
    const std::string_view a_part = a.substr(i, a_end - i);
    const std::string_view b_part = b.substr(j, b_end - j);
    if (a_part != b_part) {
      return a_part < b_part;
    }
    i = a_end;
    j = b_end;
  }
}

ScanRoots build_scan_roots(ScanMode mode, std::string_view fs_root) {
  const RootProbe probe(fs_root);
  std::vector<std::string> candidates(kFixedRoots.begin(), kFixedRoots.end());
  std::vector<std::string> exclusions = {"/persistent/ostree", "/persistent/overlay"};
  if (mode == ScanMode::full) {
    candidates.emplace_back(kHomeDir);
  } else {
    for (std::string& path : home_package_directories(probe)) {
      candidates.push_back(std::move(path));
    }
    // As an entry of /persistent this directory would otherwise become a root of its own in
    // immutable mode.
    exclusions.emplace_back("/persistent/home");
  }
  std::vector<std::string> persistent;
  // Each entry that is not excluded becomes a separate root; /persistent itself is not added here.
  for (std::string& path : probe.entries("/persistent")) {
    const bool excluded =
        std::any_of(exclusions.begin(), exclusions.end(),
                    [&](const std::string& base) { return path_within(path, base); });
    if (!excluded) {
      persistent.push_back(std::move(path));
    }
  }
  sort_by_path_order(persistent);
  for (std::string& path : persistent) {
    candidates.push_back(std::move(path));
  }

  // Hash sets keep both checks linear: /persistent may hold any number of
  // entries, each of them a root.
  std::vector<std::string> unique;
  unique.reserve(candidates.size());
  absl::flat_hash_set<std::string> listed;
  listed.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    std::string path = normalize_path(candidate);
    // The set takes a copy, so `path` can still be moved into the list, which keeps the candidate
    // order.
    if (listed.insert(path).second) {
      unique.push_back(std::move(path));
    }
  }
  std::erase_if(unique, [&](const std::string& path) { return !probe.exists(path); });

  ScanRoots result;
  result.roots.reserve(unique.size());
  absl::flat_hash_map<FileIdentity, std::size_t> seen;  // identity -> index in result.roots
  seen.reserve(unique.size());
  for (std::string& path : unique) {
    // A root that vanished since the existence check keeps its place without
    // an identity: only a proven alias is dropped.
    const std::optional<FileIdentity> identity = probe.identity(path);
    if (identity) {
      // The stored index is the place `path` takes in result.roots if it is new. If /home sits at
      // index 6 and /persistent/home has the same identity, the lookup yields 6 and the record
      // names /home as kept.
      const auto [earlier, inserted] = seen.try_emplace(*identity, result.roots.size());
      if (!inserted) {
        result.aliases.push_back(AliasRecord{lossy_utf8(result.roots[earlier->second]),
                                             lossy_utf8(path), "same-filesystem-object"});
        continue;
      }
    }
    result.roots.push_back(std::move(path));
  }
  return result;
}

std::uint64_t root_weight(std::string_view root) {
  // Only the exact path /home gets 150; any other root is weighed by its category.
  if (root == kHomeDir) {
    return 150;
  }
  switch (classify_path(root)) {
    case Category::system_deploy:
      return 14;
    case Category::data_deploy:
      return 20;
    case Category::mod_layer:
      return 18;
    case Category::snapshot:
      return 10;
    case Category::quillfen:
      return 24;
    case Category::home:
      return 120;
    case Category::other:
      return 12;
  }
  return 12;
}

RootWeights root_weights(const std::vector<std::string>& roots) {
  RootWeights weights;
  for (const std::string& root : roots) {
    // Different raw paths can convert to the same text, so the map may hold fewer entries than
    // there are roots.
    weights.insert_or_assign(lossy_utf8(root), root_weight(root));
  }
  return weights;
}

}  // namespace koru
