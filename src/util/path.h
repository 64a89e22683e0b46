#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace koru {

// Lexical normalization: "." dropped, ".." removes the last kept component
// (or nothing at the root), repeated and trailing slashes vanish; an empty
// result becomes "/". Never touches the file system.
std::string normalize_path(std::string_view path);

// True when `path` is already in the form normalize_path would give it.
bool is_normalized(std::string_view path);

// path_within for arguments that are both already normalized; the caller
// guarantees it, and nothing is checked. Never allocates.
inline bool normalized_path_within(std::string_view path, std::string_view base) {
  if (base == "/") {
    return !path.empty() && path.front() == '/';
  }
  return path.starts_with(base) && (path.size() == base.size() || path[base.size()] == '/');
}

// True when normalized `path` equals normalized `base` or lies below it,
// compared component by component ("/homework" is not within "/home").
// Does not allocate when both arguments are already normalized.
bool path_within(std::string_view path, std::string_view base);

// The components of a normalized absolute path, pointing into it ("/" has
// none).
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace koru
