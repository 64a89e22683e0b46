#include "report/deb_attribution.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "domain/classify.h"
#include "report/checkout_root.h"
#include "report/line_reader.h"
#include "report/quantity.h"
#include "util/file_status.h"
#include "util/saturating.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace koru {
namespace {

constexpr std::string_view kStatusFile = "status.list";
constexpr std::string_view kCheckoutDir = "checkout";
constexpr std::array<std::string_view, 2> kDpkgInfoDirs = {"var/lib/dpkg/info",
                                                           "usr/lib/dpkg/var/info"};
constexpr std::string_view kListSuffix = ".list";
constexpr std::size_t kTopPackages = 20;

std::string_view pick(ReportLanguage language, std::string_view english, std::string_view chinese) {
  return language == ReportLanguage::english ? english : chinese;
}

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

DebAttribution summarize(const DebPackageLists& lists, std::uint64_t whole,
                         ReportLanguage language) {
  std::uint64_t attributed = 0;
  for (const DebPackageSize& package : lists.packages) {
    attributed = saturating_add(attributed, package.bytes);
  }

  const std::string share = format_fixed(share_percent(attributed, whole), 1);
  DebAttribution out;
  std::vector<std::string>& lines = out.lines;
  lines.push_back(std::string(pick(language, "deploy: ", "部署: ")) + lists.deploy_id);
  lines.push_back(std::string(pick(language, "dpkg info: ", "dpkg 信息: ")) + lists.info_path);
  lines.emplace_back(pick(language, "scope: single deploy logical size; hardlink dedup not applied",
                          "范围：单个部署的逻辑大小；未进行硬链接去重"));
  std::string line(pick(language, "packages: ", "包数量: "));
  line += std::to_string(lists.lists);
  line += pick(language, ", attributed: ", ", 已归属: ");
  line += format_bytes(attributed);
  if (language == ReportLanguage::english) {
    line += " (" + share + "% of data_deploy logical " + format_bytes(whole) + ")";
  } else {
    line += " (占 data_deploy 逻辑 " + format_bytes(whole) + " 的 " + share + "%)";
  }
  lines.push_back(std::move(line));
  lines.push_back(std::string(pick(language, "skipped list files (non-regular): ",
                                   "跳过的 list 文件（非常规文件）: ")) +
                  std::to_string(lists.skipped_lists));
  lines.push_back(std::string(pick(language, "missing files: ", "缺失文件: ")) +
                  std::to_string(lists.missing_files) +
                  std::string(pick(language, ", unreadable files: ", ", 不可读文件: ")) +
                  std::to_string(lists.unreadable_files));

  if (lists.packages.empty()) {
    lines.emplace_back(pick(language, "top packages: none", "Top 包: 无"));
    return out;
  }
  lines.emplace_back(pick(language, "top packages (logical size, share of data_deploy logical):",
                          "Top 包（逻辑大小，占 data_deploy 逻辑比例）:"));
  const std::size_t shown = std::min(lists.packages.size(), kTopPackages);
  for (std::size_t i = 0; i < shown; ++i) {
    const DebPackageSize& package = lists.packages[i];
    out.top_packages.push_back(DebPackageRow{i + 1, package.name, package.bytes,
                                             format_bytes(package.bytes),
                                             format_fixed(share_percent(package.bytes, whole), 1)});
  }
  return out;
}

// A body made of one line.
DebAttribution single_line(std::string line) {
  DebAttribution out;
  out.lines.push_back(std::move(line));
  return out;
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

DebAttribution describe_deb_packages(const DebPackageLists& lists,
                                     std::uint64_t data_deploy_logical, ReportLanguage language) {
  switch (lists.outcome) {
    case DebListsOutcome::base_missing:
      return single_line(std::string(pick(language, "not available: ", "不可用：缺少 ")) +
                         lists.base + std::string(pick(language, " missing", "")));
    case DebListsOutcome::no_deploy_id:
      return single_line(
          std::string(pick(language, "not available: no deploy id found under ", "不可用：在 ")) +
          lists.base + std::string(pick(language, "", " 下未找到 deploy id")));
    case DebListsOutcome::checkout_missing:
      return single_line(std::string(pick(language, "not available: checkout missing for deploy ",
                                          "不可用：deploy ")) +
                         lists.deploy_id + std::string(pick(language, "", " 缺少 checkout")));
    case DebListsOutcome::info_missing:
      return single_line(
          std::string(pick(language, "not available: dpkg info not found under checkout",
                           "不可用：checkout 下未找到 dpkg info")));
    case DebListsOutcome::info_unreadable:
      return single_line(std::string(pick(language, "not available: failed to read dpkg metadata",
                                          "不可用：读取 dpkg 元数据失败")));
    case DebListsOutcome::read:
      break;
  }
  return summarize(lists, data_deploy_logical, language);
}

DebAttribution attribute_deb_packages(std::uint64_t data_deploy_logical, ReportLanguage language,
                                      std::string_view base) {
  return describe_deb_packages(read_deb_package_lists(base), data_deploy_logical, language);
}

std::string format_deb_attribution(const DebAttribution& attribution) {
  std::string out;
  for (const std::string& line : attribution.lines) {
    out += "- ";
    append_terminal_text(out, line);
    out += '\n';
  }
  for (const DebPackageRow& row : attribution.top_packages) {
    out += "- #" + std::to_string(row.rank) + " ";
    append_terminal_text(out, row.name);
    out += " " + row.size + " (" + row.share + "%)\n";
  }
  return out;
}

std::string render_deb_attribution(std::uint64_t data_deploy_logical, ReportLanguage language,
                                   std::string_view base) {
  return format_deb_attribution(attribute_deb_packages(data_deploy_logical, language, base));
}

}  // namespace koru
