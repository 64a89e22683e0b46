#include "scanner/mount_table.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "util/os_error.h"
#include "util/utf8.h"

namespace koru {
namespace {

constexpr size_t kReadBufferSize = 8192;

// The byte length of the Unicode white space character starting at `text[i]`,
// or 0. Bytes that are not well-formed UTF-8 are never white space; every
// white space character is at most three bytes long, so the longer forms need
// no decoding here.
size_t whitespace_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    return is_unicode_whitespace(b0) ? 1 : 0;
  }
  const auto continuation = [&](size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
  if (b0 == 0xC2 && continuation(i + 1)) {
    // C2 80..C2 BF encode U+0080..U+00BF, the code point being the second byte.
    return is_unicode_whitespace(byte(i + 1)) ? 2 : 0;
  }
  // E1..E3 lead only to valid, non-surrogate three-byte forms.
  if (b0 >= 0xE1 && b0 <= 0xE3 && continuation(i + 1) && continuation(i + 2)) {
    const char32_t code = (char32_t{b0} & 0x0F) << 12 | (char32_t{byte(i + 1)} & 0x3F) << 6 |
                          (char32_t{byte(i + 2)} & 0x3F);
    return is_unicode_whitespace(code) ? 3 : 0;
  }
  return 0;
}

// Splits `text` at runs of Unicode white space (leading and trailing runs give
// no empty fields) into its first `N` fields; returns how many were found.
template <size_t N>
size_t split_fields(std::string_view text, std::array<std::string_view, N>& fields) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size() && count < N) {
    const size_t space = whitespace_length(text, i);
    if (space != 0) {
      i += space;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && whitespace_length(text, i) == 0) {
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
