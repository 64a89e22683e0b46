/*
 * Collects ostree boot entries from the first directory that holds any, and assigns boot roles by
 * position in a list. Each matching file is read whole, parsed line by line for its version and
 * ostree argument, and put either among the entries or among the ignored files with a reason.
 * Entries are then sorted with the highest version first. The role function works on indexes alone
 * and takes index 0 as the next boot.
 */
#include "reclaim/boot_entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "reclaim/small_file.h"
#include "walk/directory_reader.h"

namespace koru {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Carriage returns are stripped along with blanks, so files with CRLF line ends parse the same.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Empty text does not count as a number, so a missing version is compared as text.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// -1, 0 or 1 as version `a` sorts before, with or after `b`.
int compare_versions(std::string_view a, std::string_view b) {
  if (all_digits(a) && all_digits(b)) {
    // Comparing length first and then text orders numbers of any size without converting them, so
    // nothing can overflow: "10" sorts after "9", and "007" equals "7". A text of zeros has no
    // other digit, and the min then strips it to nothing.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) {
      return a.size() < b.size() ? -1 : 1;
    }
  }
  return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<BootEntry> parse_boot_entry(std::string_view file_name, std::string_view text) {
  BootEntry entry;
  entry.file_name = std::string(file_name);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Without a blank in the line, the whole line is the key and the value is empty. Lines with
    // other keys are passed over.
    const std::size_t blank = std::find_if(line.begin(), line.end(), is_blank) - line.begin();
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = trim(line.substr(blank));
    if (key == "version") {
      entry.version = std::string(value);
    } else if (key == "options") {
      // The last "ostree=" wins, as it does on the kernel command line.
      std::string_view rest = value;
      while (!rest.empty()) {
        // Leading blanks go first, so the argument that follows is never empty and each round
        // makes progress. From "ro ostree=/a quiet" the arguments are "ro", "ostree=/a" and
        // "quiet", and "/a" is stored.
        const std::size_t start =
            std::find_if_not(rest.begin(), rest.end(), is_blank) - rest.begin();
        rest.remove_prefix(start);
        const std::size_t stop = std::find_if(rest.begin(), rest.end(), is_blank) - rest.begin();
        const std::string_view argument = rest.substr(0, stop);
        if (argument.starts_with("ostree=")) {
          entry.ostree_argument = std::string(argument.substr(7));
        }
        rest.remove_prefix(stop);
      }
    }
  }
  if (entry.ostree_argument.empty()) {
    return std::nullopt;
  }
  return entry;
}

void sort_boot_entries(std::vector<BootEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const BootEntry& a, const BootEntry& b) {
    const int order = compare_versions(a.version, b.version);
    if (order != 0) {
      // Descending, so the highest version lands at index 0; equal versions fall back to ascending
      // file name, which keeps the result independent of directory order.
      return order > 0;
    }
    return a.file_name < b.file_name;
  });
}

// Directories are tried in the given order and their entries are not merged. One that cannot be
// opened, or has no matching file name, is passed over.
BootMenu read_boot_entries(const std::vector<std::string>& directories) {
  DirectoryReader reader;
  for (const std::string& directory : directories) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    BootMenu menu;
    bool any = false;
    (void)reader.read(fd);
    for (const DirectoryEntry file : reader) {
      if (!file.name.starts_with("ostree-") || !file.name.ends_with(".conf")) {
        continue;
      }
      // Set before the file is read, so a directory whose matching files all end up ignored still
      // ends the search and reports them.
      any = true;
      const std::string path =
          directory + (directory.ends_with('/') ? "" : "/") + std::string(file.name);
      const SmallFile text = read_small_file(fd, file.name.data(), kMaxBootEntryBytes);
      if (text.status != SmallFileStatus::read) {
        menu.ignored.push_back(
            IgnoredBootEntry{path, true, small_file_problem(text, kMaxBootEntryBytes)});
      } else if (std::optional<BootEntry> entry = parse_boot_entry(file.name, text.bytes)) {
        menu.entries.push_back(std::move(*entry));
      } else {
        menu.ignored.push_back(IgnoredBootEntry{path, false, "it has no ostree= argument"});
      }
    }
    ::close(fd);
    if (any) {
      sort_boot_entries(menu.entries);
      std::sort(
          menu.ignored.begin(), menu.ignored.end(),
          [](const IgnoredBootEntry& a, const IgnoredBootEntry& b) { return a.path < b.path; });
      menu.directory = directory;
      return menu;
    }
  }
  return {};
}

BootRoles boot_roles(std::size_t entry_count, std::optional<std::size_t> booted) {
  BootRoles roles;
  if (entry_count == 0) {
    return roles;
  }
  roles.next_boot = 0;
  // The rollback is the entry after the booted one, or index 1 when the booted one is unknown or
  // out of range. With 3 entries and index 1 booted it is 2; with 2 entries and index 1 booted,
  // `after` is 2 and no rollback is set.
  const std::size_t after = booted && *booted < entry_count ? *booted + 1 : 1;
  if (after < entry_count) {
    roles.rollback = after;
  }
  return roles;
}

}  // namespace koru
