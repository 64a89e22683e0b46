/*
 * Counts the directories directly inside a data directory that hold the pending-clean marker, in
 * one readdir pass that joins each name to the prefix, drops non-directories and probes for the
 * marker with stat.
 */
#include "scanner/pending_clean.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "util/file_status.h"

namespace koru {
namespace {

constexpr std::string_view kPendingCleanFlag = "pending_clean_flag";

// Follows links, so a dangling one counts as absent, as does any other stat failure.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

PendingCleanFlags find_pending_clean_flags(const std::string& data_dir) {
  PendingCleanFlags flags{data_dir, 0};
  // unique_ptr skips its deleter for a null pointer, so a failed opendir does not reach closedir.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(data_dir.c_str()), &::closedir);
  if (!dir) {
    return flags;
  }
  std::string prefix = data_dir;
  if (prefix.empty() || prefix.back() != '/') {
    prefix.push_back('/');
  }
  // readdir's NULL means both "end" and "error"; either way the listing is over.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    std::string path = prefix;
    path.append(name);
    if (!is_directory(path)) {
      continue;
    }
    path.push_back('/');
    path.append(kPendingCleanFlag);
    if (exists(path)) {
      ++flags.count;
    }
  }
  return flags;
}

}  // namespace koru
