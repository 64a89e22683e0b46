/*
 * Builds the list of units by reading the four base directories in a fixed order and examining
 * each name with lstat. Each unit gets the device and inode seen here, which the later walk
 * compares to tell whether the directory is still the same one. The identities seen are shared
 * across all bases, so the first path found for a directory wins.
 */
#include "reclaim/unit_finder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include "reclaim/commit_object.h"
#include "util/os_error.h"
#include "walk/directory_reader.h"

namespace koru {
namespace {

// The names directly inside the directory `base`, in byte order, or an
// empty list when `base` does not exist.
Result<std::vector<std::string>> list_names(const std::string& base) {
  // The base itself may be reached through links; its entries never are.
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A base that is absent, or whose path runs into something other than a directory, simply has
    // no units.
    if (error == ENOENT || error == ENOTDIR) {
      return std::vector<std::string>{};
    }
    return make_error("cannot list " + base + ": " + os_error_text(error));
  }
  DirectoryReader reader;
  const bool complete = reader.read(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!complete) {
    // A partial listing is refused, since units missing from it would go unnoticed; EIO stands in
    // when the reader left no errno.
    return make_error("cannot list " + base + ": " + os_error_text(error != 0 ? error : EIO));
  }
  std::vector<std::string> names;
  for (const DirectoryEntry entry : reader) {
    names.emplace_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The marker may be of any type, even a link whose target is gone, because only the name itself is
// examined.
bool exists_without_following(const std::string& path) {
  struct stat metadata;
  return ::lstat(path.c_str(), &metadata) == 0;
}

}  // namespace

Result<std::vector<FoundUnit>> find_units(const ReclaimLayout& layout) {
  const std::pair<const std::string*, UnitKind> bases[] = {
      {&layout.system_deploy, UnitKind::system_deployment},
      {&layout.data_deploy, UnitKind::data_deployment},
      {&layout.layer, UnitKind::layer},
      {&layout.snapshot, UnitKind::snapshot},
  };
  std::vector<FoundUnit> units;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const auto& [base, kind] : bases) {
    Result<std::vector<std::string>> names = list_names(*base);
    // One unreadable base ends the search, dropping the units already found in earlier bases.
    if (!names) {
      return std::move(names).error();
    }
    // Avoids a doubled slash: both "/d" and "/d/" give "/d/x" for the name "x".
    const std::string prefix = *base + (base->ends_with('/') ? "" : "/");
    for (const std::string& name : *names) {
      FoundUnit found;
      found.unit.kind = kind;
      found.unit.path = prefix + name;
      // lstat: a link to a directory is not a unit, and its target is
      // reached (if at all) under its own name.
      struct stat metadata;
      if (::lstat(found.unit.path.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
        continue;
      }
      if (!seen.insert({metadata.st_dev, metadata.st_ino}).second) {
        continue;
      }
      found.target.path = found.unit.path;
      found.target.dev = static_cast<std::uint64_t>(metadata.st_dev);
      found.target.ino = static_cast<std::uint64_t>(metadata.st_ino);
      found.unit.backup = kind == UnitKind::layer && name.ends_with(".bak");
      if (kind == UnitKind::data_deployment) {
        found.unit.pending_clean =
            exists_without_following(found.unit.path + "/" + std::string(kPendingCleanFlag));
      }
      if (kind == UnitKind::system_deployment) {
        // "<commit>.<serial>", with "<commit>.<serial>.origin" beside it.
        const std::string_view commit = std::string_view(name).substr(0, name.find('.'));
        // Without a dot, find gives npos and the whole name is tested; a name that fails the test
        // leaves the commit empty but still makes a unit.
        if (is_object_checksum(commit)) {
          found.unit.deployment.commit = std::string(commit);
        }
        // Added without checking that the file exists; the walk passes over a companion that is
        // not a regular file.
        found.target.companions.push_back(found.unit.path + ".origin");
      }
      units.push_back(std::move(found));
    }
  }
  return units;
}

}  // namespace koru
