#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/option_table.h"
#include "util/result.h"

// The conversion of option values, given on the command line or read from
// the environment, to the fields of a subcommand's options.

namespace koru {

// The value of the variable `name` in `environment` ("NAME=value" entries).
std::optional<std::string_view> lookup_environment(const std::vector<std::string>& environment,
                                                   std::string_view name);

// A non-negative decimal integer with an optional leading '+', nothing else.
std::optional<std::size_t> parse_unsigned_size(std::string_view text);

// A decimal integer in the signed 32-bit range with an optional sign.
std::optional<std::int32_t> parse_int32(std::string_view text);

// The text of one option of the chosen subcommand and where it came from.
struct RawValue {
  std::string text;
  bool from_environment = false;
};

// The values of the chosen subcommand's options, by OptionIndex.
using RawValues = std::array<std::optional<RawValue>, kOptionCount>;

// The message for `raw`, not valid for `definition`, which `expected` describes.
std::string invalid_value(const OptionSpec& definition, const RawValue& raw,
                          std::string_view expected);

// A switch is on when given; from its variable it reads exactly "true" or
// "false"; absent from both it takes `fallback`.
Result<bool> switch_value(const RawValues& raw, OptionIndex index, bool fallback);

// A size given as parse_unsigned_size reads it; absent, `fallback`.
Result<std::size_t> size_value(const RawValues& raw, OptionIndex index, std::size_t fallback);

// The text given; absent, `fallback`.
std::string text_value(const RawValues& raw, OptionIndex index, std::string fallback);

// The language of `diff`, `reclaim` and `browse`: a LANG that names no report
// language (such as C.UTF-8) gives English; an explicit --lang stays as
// given, for the driver to accept or reject as `report` does.
std::string lenient_language(const RawValues& raw, OptionIndex index);

// Stores the value `read` holds in `field`; when it holds an error instead,
// keeps that in `error` and returns false, so that a chain of stores joined
// by || stops at the first value that is not valid.
template <typename T>
bool store(Result<T> read, T& field, Error& error) {
  if (!read) {
    error = std::move(read).error();
    return false;
  }
  field = std::move(read).value();
  return true;
}

}  // namespace koru
