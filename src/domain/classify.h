#pragma once

#include <string_view>

#include "model/category.h"

namespace koru {

// The usage category of `path` by the fixed layout of the immutable system.
// Purely lexical; does not allocate when `path` is already normalized.
Category classify_path(std::string_view path);

// classify_path for a `path` known to be normalized (the walker's paths), in
// time that does not grow with the path's length.
Category classify_normalized_path(std::string_view path);

// True when `name` as a whole is a deploy identifier: 64 lower-case hex
// digits, a dot and one or more decimal digits.
bool is_deploy_id(std::string_view name);

}  // namespace koru
