/*
 * Formats byte counts for the browser through the report's own quantity formatter.
 */
#include "browse/size_text.h"

#include "report/quantity.h"

namespace koru {

std::string size_text(std::uint64_t bytes) {
  return format_bytes_up_to_exbibytes(bytes);
}

}  // namespace koru
