#include <csignal>
#include <string>
#include <vector>

#include "cli/driver.h"

extern char** environ;

int main(int argc, char** argv) {
  // A closed pipe must become an ordinary write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  return koru::run_program(args, environment);
}
