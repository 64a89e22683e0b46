#include "util/path.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace koru {
namespace {

// True when the component that starts at `start` is empty, "." or "..".
bool is_empty_or_dot_component(std::string_view path, size_t start) {
  const size_t n = path.size();
  if (start == n || path[start] == '/')
    return true;
  if (path[start] != '.')
    return false;
  if (start + 1 == n || path[start + 1] == '/')
    return true;
  return path[start + 1] == '.' && (start + 2 == n || path[start + 2] == '/');
}

// 0x80 in every byte of `word` that equals `c` and 0 in the others; exact,
// since no carry crosses a byte.
std::uint64_t bytes_equal(std::uint64_t word, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLow7 = kOnes * 0x7F;
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

}  // namespace

std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (absolute)
    out.push_back('/');
  const size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/')
      ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != '/')
      ++i;
    const std::string_view component = path.substr(start, i - start);
    if (component.empty() || component == ".")
      continue;
    if (component == "..") {
      // Drop the last kept component, if any; ".." at the root stays there.
      if (out.size() > floor) {
        size_t cut = out.find_last_of('/');
        if (cut == std::string::npos || cut < floor)
          cut = floor;
        out.resize(cut);
      }
      continue;
    }
    if (out.size() > floor)
      out.push_back('/');
    out.append(component);
  }
  // push_back rather than assigning "/": g++ 12 at -O3 raises a false
  // -Wrestrict on the assignment.
  if (out.empty())
    out.push_back('/');
  return out;
}

bool is_normalized(std::string_view path) {
  const size_t n = path.size();
  if (n == 0)
    return false;
  if (path == "/")
    return true;
  if (path.back() == '/')
    return false;
  if (path.front() != '/' && is_empty_or_dot_component(path, 0))
    return false;
  // Only a slash followed by a slash or a dot can start an empty, "." or ".."
  // component. Every path the walker hands out passes through here, so the
  // pairs are looked for a word at a time; words overlap by one byte so that
  // no pair straddles two of them.
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 7) {
      std::uint64_t word;
      std::memcpy(&word, path.data() + i, sizeof word);
      const std::uint64_t slashes = bytes_equal(word, '/');
      std::uint64_t suspects = slashes & ((slashes | bytes_equal(word, '.')) >> 8);
      while (suspects != 0) {
        const size_t at = i + static_cast<size_t>(std::countr_zero(suspects)) / 8;
        if (is_empty_or_dot_component(path, at + 1))
          return false;
        suspects &= suspects - 1;
      }
    }
  }
  for (; i + 1 < n; ++i) {
    if (path[i] == '/' && is_empty_or_dot_component(path, i + 1))
      return false;
  }
  return true;
}

bool path_within(std::string_view path, std::string_view base) {
  if (!is_normalized(path) || !is_normalized(base)) {
    const std::string p = normalize_path(path);
    const std::string b = normalize_path(base);
    return path_within(std::string_view(p), std::string_view(b));
  }
  return normalized_path_within(path, base);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace koru
