#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "util/result.h"

namespace koru {

// "The following argument(s) were not expected: ...", in command-line order.
std::string unexpected_message(const std::vector<std::string>& arguments);

// Returns the arguments after the program name, ready for CLI11, and sets
// `command` to the subcommand they name. This is where the rules CLI11 cannot
// express are checked, once, before it runs:
// - every value option comes out in the two-token form "<name>" "<value>",
//   the one form in which CLI11 takes the value verbatim (it reads "--mode="
//   as "take the next argument" and "-i=x" as "=x");
// - a switch given a value ("--pretty=false") is an error, where CLI11 would
//   read the value;
// - a value beginning with '-' must be attached with '=', where CLI11 would
//   take any next argument as a value;
// - past "--" only operands follow, and only `diff` takes any: elsewhere
//   CLI11 would hand what follows to the top level, which would still start
//   a subcommand there and read its options unchecked, or take "-h" as help.
Result<std::vector<std::string>> split_arguments(const std::vector<std::string>& args,
                                                 std::optional<Command>& command);

}  // namespace koru
