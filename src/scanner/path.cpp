/*
 * Cleans up paths and tests containment purely as text, without asking the file system, so
 * symbolic links are not resolved. normalize_path rebuilds a path component by component, and
 * is_normalized recognises the resulting form without building a string. path_within uses that
 * check to skip the rebuild when both inputs already have the form.
 */
#include "scanner/path.h"

#include <vector>

namespace koru {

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
        // The slash goes with the component: "/a/b" is cut to "/a", while "/a" is cut to the floor
        // and stays "/".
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
  // An empty input, or a relative path reduced to nothing such as "a/..", becomes "/".
  if (out.empty())
    out = "/";
  return out;
}

bool is_normalized(std::string_view path) {
  if (path.empty())
    return false;
  if (path == "/")
    return true;
  if (path.back() == '/')
    return false;
  size_t i = path.front() == '/' ? 1 : 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view component = path.substr(i, end - i);
    if (component.empty() || component == "." || component == "..")
      return false;
    i = end + 1;
  }
  return true;
}

bool path_within(std::string_view path, std::string_view base) {
  if (!is_normalized(path) || !is_normalized(base)) {
    // normalize_path returns a normalized path for any input, so the second call goes straight to
    // normalized_path_within and the recursion ends.
    const std::string p = normalize_path(path);
    const std::string b = normalize_path(base);
    return path_within(std::string_view(p), std::string_view(b));
  }
  return normalized_path_within(path, base);
}

}  // namespace koru
