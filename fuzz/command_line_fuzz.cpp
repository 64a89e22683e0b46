// Any argument vector and environment give a parsed command line or a usage
// outcome, never a crash or an escaping exception. The input is cut at NUL
// bytes; pieces up to an empty piece are the arguments after the program
// name, the rest the "NAME=value" entries of the environment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = {"koru-scanner"};
  std::vector<std::string> environment;
  bool in_environment = false;
  while (!input.empty()) {
    const std::size_t end = input.find('\0');
    const std::string_view piece = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (piece.empty() && !in_environment) {
      in_environment = true;
    } else if (in_environment) {
      environment.emplace_back(piece);
    } else {
      args.emplace_back(piece);
    }
  }
  const koru::CommandLineOutcome outcome = koru::parse_command_line(args, environment);
  if (const auto* exit = std::get_if<koru::CommandLineExit>(&outcome)) {
    // Help goes to standard output with status 0, a usage error to standard
    // error with status 2; nothing else ends a run here.
    const bool help = exit->status == 0 && !exit->standard_output.empty();
    const bool usage = exit->status == 2 && !exit->standard_error.empty();
    if (!help && !usage) {
      std::abort();
    }
  }
  return 0;
}
