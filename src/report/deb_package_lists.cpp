#include "report/deb_package_lists.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "domain/classify.h"
#include "report/checkout_root.h"
#include "report/line_reader.h"
#include "util/file_status.h"
#include "util/saturating.h"
#include "util/utf8.h"

namespace koru {
namespace {

constexpr std::string_view kStatusFile = "status.list";
constexpr std::string_view kCheckoutDir = "checkout";
constexpr std::array<std::string_view, 2> kDpkgInfoDirs = {"var/lib/dpkg/info",
                                                           "usr/lib/dpkg/var/info"};
constexpr std::string_view kListSuffix = ".list";

std::string join(std::string_view base, std::string_view name) {
  std::string path(base);
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

// "Is a directory" with symbolic links followed; any error counts as no.
bool has_checkout(std::string_view base, std::string_view id) {
  return is_directory(join(join(base, id), kCheckoutDir));
}

// The first identifier in the status file whose checkout exists. Nothing when
// the file cannot be read as UTF-8 text or names no usable deployment.
std::optional<std::string> deploy_id_from_status(std::string_view base) {
  const std::string path = join(base, kStatusFile);
  // Non-blocking so that a FIFO cannot stall the report; only a regular file
  // is read, since a device could stream without end.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status;
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  LineReader reader(fd.get());
  std::optional<std::string> found;
  std::string line;
  for (;;) {
    const LineReader::Status result = reader.next(line);
    if (result == LineReader::Status::end) {
      return found;
    }
    if (result == LineReader::Status::read_error || result == LineReader::Status::invalid_utf8) {
      // The file as a whole is not readable text, so none of it is trusted.
      return std::nullopt;
    }
    if (found || result != LineReader::Status::line) {
      continue;
    }
    if (!line.empty() && is_deploy_id(line) && has_checkout(base, line)) {
      found = line;
    }
  }
}

// The most recently modified identifier directory in `base`, ties going to the
// smallest name. Nothing when the listing fails at any point.
std::optional<std::string> deploy_id_from_listing(std::string_view base) {
  const std::string path(base);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> best;
  struct timespec best_time {};
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    const std::string_view raw_name(entry->d_name);
    if (raw_name == "." || raw_name == "..") {
      continue;
    }
    unsigned char type = entry->d_type;
    struct stat status;
    bool have_status = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        failed = true;
        break;
      }
      have_status = true;
      type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR) {
      continue;
    }
    std::string name = lossy_utf8(raw_name);
    if (!is_deploy_id(name)) {
      continue;
    }
    if (!have_status) {
      have_status = ::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    }
    const struct timespec time = have_status ? status.st_mtim : timespec{};
    const bool later =
        !best || time.tv_sec > best_time.tv_sec ||
        (time.tv_sec == best_time.tv_sec &&
         (time.tv_nsec > best_time.tv_nsec || (time.tv_nsec == best_time.tv_nsec && name < *best)));
    if (later) {
      best = std::move(name);
      best_time = time;
    }
  }
  ::closedir(dir);
  if (failed) {
    return std::nullopt;
  }
  return best;
}

// The package name of a file list: every trailing ".list" removed.
std::string_view package_name(std::string_view name) {
  while (name.size() >= kListSuffix.size() && name.ends_with(kListSuffix)) {
    name.remove_suffix(kListSuffix.size());
  }
  return name;
}

// Adds the apparent sizes of the paths listed in one open file list, resolved
// inside the checkout, to `total`.
void add_listed_sizes(int list_fd, CheckoutRoot& checkout, std::uint64_t& total,
                      DebPackageLists& lists) {
  // Trimmed lines longer than this cannot name a path the kernel would
  // resolve.
  LineReader reader(list_fd, 4 * PATH_MAX);
  std::string line;
  for (;;) {
    const LineReader::Status result = reader.next(line);
    if (result == LineReader::Status::end) {
      return;
    }
    if (result == LineReader::Status::read_error || result == LineReader::Status::invalid_utf8) {
      ++lists.unreadable_files;
      return;
    }
    if (result == LineReader::Status::too_long) {
      ++lists.unreadable_files;
      continue;
    }
    std::string_view path = line;
    if (path.empty()) {
      continue;
    }
    if (path.front() == '/') {
      path.remove_prefix(1);
    }
    struct stat status;
    const int error = checkout.lstat_within(path, status);
    if (error == ENOENT) {
      ++lists.missing_files;
    } else if (error != 0) {
      ++lists.unreadable_files;
    } else if (!S_ISDIR(status.st_mode)) {
      total = saturating_add(total, static_cast<std::uint64_t>(status.st_size));
    }
  }
}

}  // namespace

DebPackageLists read_deb_package_lists(std::string_view base) {
  DebPackageLists lists;
  lists.base = lossy_utf8(base);
  if (!is_directory(std::string(base))) {
    lists.outcome = DebListsOutcome::base_missing;
    return lists;
  }

  std::optional<std::string> id = deploy_id_from_status(base);
  if (!id) {
    id = deploy_id_from_listing(base);
  }
  if (!id) {
    lists.outcome = DebListsOutcome::no_deploy_id;
    return lists;
  }
  lists.deploy_id = *id;

  const std::string checkout_path = join(join(base, *id), kCheckoutDir);
  lists.outcome = DebListsOutcome::checkout_missing;
  if (!is_directory(checkout_path)) {
    return lists;
  }
  CheckoutRoot checkout = CheckoutRoot::open(checkout_path);
  if (!checkout.valid()) {
    return lists;
  }

  // The dpkg directories are resolved inside the checkout too: their parents
  // belong to the deployment and may be absolute links.
  std::string info_path;
  UniqueFd info_handle;
  for (const std::string_view relative : kDpkgInfoDirs) {
    UniqueFd handle = checkout.resolve_following(relative);
    struct stat status;
    if (handle.valid() && ::fstat(handle.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
      info_path = join(checkout_path, relative);
      info_handle = std::move(handle);
      break;
    }
  }
  if (!info_handle.valid()) {
    lists.outcome = DebListsOutcome::info_missing;
    return lists;
  }

  UniqueFd info_fd(::openat(info_handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* info_dir = info_fd.valid() ? ::fdopendir(info_fd.get()) : nullptr;
  if (info_dir == nullptr) {
    lists.outcome = DebListsOutcome::info_unreadable;
    return lists;
  }
  info_fd.release();

  absl::flat_hash_map<std::string, std::uint64_t> table;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(info_dir);
    if (entry == nullptr) {
      // A failing listing keeps what was read so far.
      break;
    }
    const std::string name = lossy_utf8(entry->d_name);
    if (name.size() < 5 || !name.ends_with(kListSuffix)) {
      continue;
    }
    struct stat status;
    if (::fstatat(::dirfd(info_dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      ++lists.skipped_lists;
      continue;
    }
    // O_NOFOLLOW and the check after opening keep a list swapped for a link
    // or a FIFO meanwhile from being followed or blocking the report.
    UniqueFd list_fd(::openat(::dirfd(info_dir), entry->d_name,
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (!list_fd.valid() || ::fstat(list_fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
      ++lists.unreadable_files;
      continue;
    }
    ++lists.lists;
    std::uint64_t total = 0;
    add_listed_sizes(list_fd.get(), checkout, total, lists);
    std::uint64_t& recorded = table[std::string(package_name(name))];
    recorded = saturating_add(recorded, total);
  }
  ::closedir(info_dir);

  lists.outcome = DebListsOutcome::read;
  lists.info_path = lossy_utf8(info_path);
  lists.packages.reserve(table.size());
  for (auto& [name, bytes] : table) {
    lists.packages.push_back(DebPackageSize{name, bytes});
  }
  std::sort(lists.packages.begin(), lists.packages.end(),
            [](const DebPackageSize& a, const DebPackageSize& b) {
              return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
            });
  return lists;
}

}  // namespace koru
