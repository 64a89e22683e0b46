#pragma once

#include <string>

#include "util/result.h"

namespace koru {

// The operating system's text for an errno value followed by " (os error N)",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// An Error carrying os_error_text(errnum) as its message.
Error os_error(int errnum);

}  // namespace koru
