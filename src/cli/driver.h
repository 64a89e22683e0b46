#pragma once

#include <string>
#include <vector>

namespace koru {

// Runs the program for `args` (the first being the program name) and
// `environment` ("NAME=value" entries) and returns the exit status.
int run_program(const std::vector<std::string>& args, const std::vector<std::string>& environment);

}  // namespace koru
