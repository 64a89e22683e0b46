#include "reclaim/commit_object.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "reclaim/small_file.h"

namespace koru {
namespace {

// Commits are small; anything far larger is not one.
constexpr std::size_t kMaxCommitBytes = 64 * 1024 * 1024;

// A byte range [begin, end) of a serialized value.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The size of the framing offsets of a container of `size` bytes.
std::size_t offset_size(std::size_t size) {
  if (size == 0) {
    return 0;
  }
  if (size <= 0xFF) {
    return 1;
  }
  if (size <= 0xFFFF) {
    return 2;
  }
  if (size <= 0xFFFFFFFFu) {
    return 4;
  }
  return 8;
}

// The little-endian offset of `width` bytes at `at`.
std::uint64_t read_offset(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return value;
}

std::size_t align_up(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// One member of a tuple: its alignment and, for a fixed-size type, its size.
struct Member {
  std::size_t alignment = 1;
  std::size_t fixed_size = 0;  // 0: variable size
};

// The spans of the members of the tuple `bytes`. Each variable-size member
// but the last has its end stored in the framing offsets at the tuple's end,
// the first member's offset last.
template <std::size_t N>
std::optional<std::array<Span, N>> tuple_members(std::string_view bytes,
                                                 const std::array<Member, N>& members) {
  const std::size_t width = offset_size(bytes.size());
  std::size_t framed = 0;
  for (std::size_t k = 0; k + 1 < N; ++k) {
    framed += members[k].fixed_size == 0 ? 1 : 0;
  }
  if (framed * width > bytes.size()) {
    return std::nullopt;
  }
  const std::size_t limit = bytes.size() - framed * width;
  std::array<Span, N> spans;
  std::size_t position = 0;
  std::size_t frame = 0;
  for (std::size_t k = 0; k < N; ++k) {
    const std::size_t begin = align_up(position, members[k].alignment);
    std::uint64_t end;
    if (members[k].fixed_size != 0) {
      end = begin + members[k].fixed_size;
    } else if (k + 1 == N) {
      end = limit;
    } else {
      end = read_offset(bytes, bytes.size() - width * (frame + 1), width);
      ++frame;
    }
    if (begin > end || end > limit) {
      return std::nullopt;
    }
    spans[k] = Span{begin, static_cast<std::size_t>(end)};
    position = spans[k].end;
  }
  return spans;
}

// The elements of an array of variable-size elements of alignment
// `alignment`: their ends are stored in order in a table at the array's end,
// the last one of which tells where the table starts.
std::optional<std::vector<Span>> array_elements(std::string_view bytes, std::size_t alignment) {
  std::vector<Span> elements;
  if (bytes.empty()) {
    return elements;
  }
  const std::size_t width = offset_size(bytes.size());
  const std::uint64_t table = read_offset(bytes, bytes.size() - width, width);
  if (table > bytes.size() || (bytes.size() - table) % width != 0) {
    return std::nullopt;
  }
  const std::size_t count = (bytes.size() - table) / width;
  std::size_t position = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = align_up(position, alignment);
    const std::uint64_t end = read_offset(bytes, table + i * width, width);
    if (begin > end || end > table) {
      return std::nullopt;
    }
    elements.push_back(Span{begin, static_cast<std::size_t>(end)});
    position = static_cast<std::size_t>(end);
  }
  return elements;
}

// A serialized string: its bytes up to the terminating NUL, which must be there.
std::optional<std::string> string_value(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') {
    return std::nullopt;
  }
  return std::string(bytes.substr(0, bytes.find('\0')));
}

std::string_view slice(std::string_view bytes, Span span) {
  return bytes.substr(span.begin, span.end - span.begin);
}

// The "version" string of the metadata dictionary a{sv}, when it holds one.
std::optional<std::string> metadata_version(std::string_view dictionary, bool& malformed) {
  const std::optional<std::vector<Span>> entries = array_elements(dictionary, 8);
  if (!entries) {
    malformed = true;
    return std::nullopt;
  }
  for (const Span& span : *entries) {
    const std::string_view entry = slice(dictionary, span);
    const auto parts = tuple_members<2>(entry, {{{1, 0}, {8, 0}}});
    if (!parts) {
      malformed = true;
      return std::nullopt;
    }
    const std::optional<std::string> key = string_value(slice(entry, (*parts)[0]));
    if (!key || *key != "version") {
      continue;
    }
    // A variant: the value, a NUL, then the value's type.
    const std::string_view variant = slice(entry, (*parts)[1]);
    const std::size_t separator = variant.rfind('\0');
    if (separator == std::string_view::npos || variant.substr(separator + 1) != "s") {
      continue;
    }
    return string_value(variant.substr(0, separator));
  }
  return std::nullopt;
}

}  // namespace

std::optional<CommitInfo> parse_commit_object(std::string_view bytes) {
  // (a{sv} ay a(say) s s t ay ay)
  constexpr std::array<Member, 8> kCommit = {
      {{8, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {8, 8}, {1, 0}, {1, 0}}};
  const auto members = tuple_members(bytes, kCommit);
  if (!members) {
    return std::nullopt;
  }
  CommitInfo info;
  bool malformed = false;
  info.version = metadata_version(slice(bytes, (*members)[0]), malformed);
  std::optional<std::string> subject = string_value(slice(bytes, (*members)[3]));
  if (malformed || !subject) {
    return std::nullopt;
  }
  info.subject = std::move(*subject);
  return info;
}

bool is_object_checksum(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<CommitInfo> read_commit_object(const std::string& repository,
                                             std::string_view checksum, std::string* problem) {
  if (!is_object_checksum(checksum)) {
    if (problem != nullptr) {
      *problem = "not an object checksum";
    }
    return std::nullopt;
  }
  const std::string path = repository + "/objects/" + std::string(checksum.substr(0, 2)) + "/" +
                           std::string(checksum.substr(2)) + ".commit";
  const SmallFile file = read_small_file(AT_FDCWD, path.c_str(), kMaxCommitBytes);
  if (file.status != SmallFileStatus::read) {
    if (problem != nullptr) {
      *problem = small_file_problem(file, kMaxCommitBytes);
    }
    return std::nullopt;
  }
  std::optional<CommitInfo> info = parse_commit_object(file.bytes);
  if (!info && problem != nullptr) {
    *problem = "not a commit object";
  }
  return info;
}

}  // namespace koru
