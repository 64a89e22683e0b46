#include "domain/mount_table.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "util/os_error.h"

namespace koru {
namespace {

constexpr size_t kReadBufferSize = 8192;

// Splits `text` at runs of spaces and tabs (leading and trailing runs give no
// empty fields) into its first `N` fields; returns how many were found. The
// kernel separates fields with one space and escapes the space, tab, line
// feed and backslash inside them; tabs are taken as well for hand-written
// tables. Other white space, such as U+00A0 or a vertical tab, is part of a
// path and never splits it.
template <size_t N>
size_t split_fields(std::string_view text, std::array<std::string_view, N>& fields) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t count = 0;
  size_t i = 0;
  while (i < text.size() && count < N) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && !blank(text[i])) {
      ++i;
    }
    fields[count++] = text.substr(start, i - start);
  }
  return count;
}

void replace_all(std::string& text, std::string_view from, char to) {
  size_t found = text.find(from);
  if (found == std::string::npos) {
    return;
  }
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (found != std::string::npos) {
    out.append(text, start, found - start);
    out.push_back(to);
    start = found + from.size();
    found = text.find(from, start);
  }
  out.append(text, start);
  text = std::move(out);
}

// Removes the line feed at the end of `line`, then one carriage return.
std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
  }
  return line;
}

}  // namespace

std::string unescape_mount_field(std::string_view text) {
  std::string out(text);
  if (out.find('\\') == std::string::npos) {
    return out;
  }
  // The backslash comes last so that "\134040" stays "\040" instead of
  // becoming a space.
  replace_all(out, "\\040", ' ');
  replace_all(out, "\\011", '\t');
  replace_all(out, "\\012", '\n');
  replace_all(out, "\\134", '\\');
  return out;
}

std::optional<MountEntry> parse_mount_line(std::string_view line) {
  constexpr std::string_view kSeparator = " - ";
  const size_t separator = line.find(kSeparator);
  if (separator == std::string_view::npos ||
      line.find(kSeparator, separator + kSeparator.size()) != std::string_view::npos) {
    return std::nullopt;
  }
  std::array<std::string_view, 5> before;
  std::array<std::string_view, 3> after;
  if (split_fields(line.substr(0, separator), before) < 5 ||
      split_fields(line.substr(separator + kSeparator.size()), after) < 2) {
    return std::nullopt;
  }
  return MountEntry{
      .mount_point = unescape_mount_field(before[4]),
      .root = unescape_mount_field(before[3]),
      .dev_id = std::string(before[2]),
      .fstype = std::string(after[0]),
      .source = std::string(after[1]),
      .super_options = std::string(after[2]),
  };
}

std::vector<MountEntry> parse_mount_table(std::string_view content) {
  std::vector<MountEntry> entries;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    const size_t length = end == std::string_view::npos ? content.size() : end + 1;
    if (auto entry = parse_mount_line(strip_line_end(content.substr(0, length)))) {
      entries.push_back(std::move(*entry));
    }
    content.remove_prefix(length);
  }
  return entries;
}

Result<std::vector<MountEntry>> read_mount_table(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return make_error("open mountinfo: " + path, os_error_text(errno));
  }
  std::vector<MountEntry> entries;
  const auto take_line = [&](std::string_view line) {
    if (auto entry = parse_mount_line(strip_line_end(line))) {
      entries.push_back(std::move(*entry));
    }
  };
  std::array<char, kReadBufferSize> buffer;
  // The start of a line that continues into the next read.
  std::string partial;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int read_errno = errno;
      ::close(fd);
      return os_error(read_errno);
    }
    if (count == 0) {
      break;
    }
    std::string_view chunk(buffer.data(), static_cast<size_t>(count));
    size_t end;
    while ((end = chunk.find('\n')) != std::string_view::npos) {
      if (partial.empty()) {
        take_line(chunk.substr(0, end + 1));
      } else {
        partial.append(chunk.substr(0, end + 1));
        take_line(partial);
        partial.clear();
      }
      chunk.remove_prefix(end + 1);
    }
    partial.append(chunk);
  }
  ::close(fd);
  if (!partial.empty()) {
    take_line(partial);
  }
  return entries;
}

}  // namespace koru
