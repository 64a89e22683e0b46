#include "domain/scan_roots.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "domain/classify.h"
#include "domain/layout.h"
#include "util/file_status.h"
#include "util/path.h"
#include "util/utf8.h"
#include "walk/beneath.h"

namespace koru {
namespace {

constexpr std::array<std::string_view, 6> kFixedRoots = {
    kSystemDeployDir, kBootImmutableDir, kDataDeployDir, kModLayerDir, kSnapshotDir, kQuillfenDir,
};

struct FileIdentity {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileIdentity&) const = default;

  template <typename H>
  friend H AbslHashValue(H state, const FileIdentity& identity) {
    return H::combine(std::move(state), identity.dev, identity.ino);
  }
};

// Opens `path` below `fs_root` as a path-only handle, following links; a
// path below a home is looked up from that home, so that the links of the
// user who owns it stay inside it. The home itself is an entry of /home,
// made by the system, and followed like the fixed layout directories.
int open_root_handle(std::string_view fs_root, std::string_view path) {
  const std::string_view home = confining_home(path);
  if (home.empty()) {
    return ::open((std::string(fs_root) + std::string(path)).c_str(), O_PATH | O_CLOEXEC);
  }
  const int base =
      ::open((std::string(fs_root) + std::string(home)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) {
    return -1;
  }
  const int fd = open_beneath(base, path.substr(home.size() + 1), true);
  const int error = errno;
  ::close(base);
  errno = error;
  return fd;
}

// Reads the file system below a prefix, so that tests can use a fake tree.
class RootProbe {
 public:
  explicit RootProbe(std::string_view fs_root) : m_fs_root(fs_root) {}

  // Metadata identity, following symbolic links (inside the home for a path
  // below one); nullopt when it cannot be read.
  std::optional<FileIdentity> identity(std::string_view path) const {
    const int fd = open_root_handle(m_fs_root, path);
    if (fd < 0) {
      return std::nullopt;
    }
    struct stat metadata;
    const bool read = ::fstat(fd, &metadata) == 0;
    ::close(fd);
    if (!read) {
      return std::nullopt;
    }
    return FileIdentity{metadata.st_dev, metadata.st_ino};
  }

  bool exists(std::string_view path) const { return identity(path).has_value(); }

  // True when a link on the way to `path`, a path below a home, leads out of
  // that home.
  bool leaves_home(std::string_view path) const {
    const int fd = open_root_handle(m_fs_root, path);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
    return errno == EXDEV;
  }

  bool is_directory(std::string_view path) const { return koru::is_directory(real(path)); }

  // The paths of the entries of `directory`; empty when it cannot be read.
  std::vector<std::string> entries(std::string_view directory) const {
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
  std::string real(std::string_view path) const { return m_fs_root + std::string(path); }

  std::string m_fs_root;
};

void sort_by_path_order(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return path_order_less(a, b); });
}

// The users' package directories below /home, sorted; those that a link
// leads out of their home go to `left_out`, sorted, and are never looked at.
std::vector<std::string> home_package_directories(const RootProbe& probe,
                                                  std::vector<std::string>& left_out) {
  std::vector<std::string> found;
  for (const std::string& home : probe.entries(kHomeDir)) {
    if (!probe.is_directory(home)) {
      continue;
    }
    for (const char* suffix : {"/.quillfen", "/.cache/quillfen"}) {
      std::string candidate = home + suffix;
      if (probe.exists(candidate)) {
        found.push_back(std::move(candidate));
      } else if (probe.leaves_home(candidate)) {
        left_out.push_back(std::move(candidate));
      }
    }
  }
  sort_by_path_order(found);
  sort_by_path_order(left_out);
  return found;
}

}  // namespace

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
    if (i >= a.size() || j >= b.size()) {
      return i >= a.size() && j < b.size();
    }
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
  ScanRoots result;
  if (mode == ScanMode::full) {
    candidates.emplace_back(kHomeDir);
  } else {
    std::vector<std::string> left_out;
    for (std::string& path : home_package_directories(probe, left_out)) {
      candidates.push_back(std::move(path));
    }
    for (const std::string& path : left_out) {
      result.aliases.push_back(AliasRecord{std::string(), lossy_utf8(normalize_path(path)),
                                           std::string(kLinkLeavesHome)});
    }
    exclusions.emplace_back("/persistent/home");
  }
  std::vector<std::string> persistent;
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
    if (listed.insert(path).second) {
      unique.push_back(std::move(path));
    }
  }
  std::erase_if(unique, [&](const std::string& path) { return !probe.exists(path); });

  result.roots.reserve(unique.size());
  absl::flat_hash_map<FileIdentity, std::size_t> seen;  // identity -> index in result.roots
  seen.reserve(unique.size());
  for (std::string& path : unique) {
    // A root that vanished since the existence check keeps its place without
    // an identity: only a proven alias is dropped.
    const std::optional<FileIdentity> identity = probe.identity(path);
    if (identity) {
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

std::string_view confining_home(std::string_view root) {
  const std::size_t name = kHomeDir.size() + 1;
  if (!root.starts_with(kHomeDir) || root.size() <= name || root[name - 1] != '/') {
    return {};
  }
  const std::size_t slash = root.find('/', name);
  if (slash == name || slash == std::string_view::npos || slash + 1 == root.size()) {
    return {};
  }
  return root.substr(0, slash);
}

int open_scan_root(std::string_view path) {
  return open_root_handle("", path);
}

std::uint64_t root_weight(std::string_view root) {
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
    weights.insert_or_assign(lossy_utf8(root), root_weight(root));
  }
  return weights;
}

}  // namespace koru
