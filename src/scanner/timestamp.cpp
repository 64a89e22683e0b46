#include "scanner/timestamp.h"

namespace koru {

std::string format_rfc3339(const LocalDateTime&) {
  return {};
}

LocalDateTime to_local(std::chrono::system_clock::time_point) {
  return {};
}

std::string local_timestamp_now() {
  return format_rfc3339(to_local(std::chrono::system_clock::now()));
}

}  // namespace koru
