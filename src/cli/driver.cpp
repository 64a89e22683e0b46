#include "cli/driver.h"

namespace koru {

int run_program(const std::vector<std::string>&, const std::vector<std::string>&) {
  return 1;
}

}  // namespace koru
