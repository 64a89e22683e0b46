#include "util/os_error.h"

#include <string.h>

namespace koru {

std::string os_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Error os_error(int errnum) {
  return make_error(os_error_text(errnum));
}

}  // namespace koru
