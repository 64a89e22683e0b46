#include "model/document_reader.h"

namespace koru {

Result<ScanResult> parse_scan_result(std::string_view) {
  return make_error("document reader not implemented yet");
}

}  // namespace koru
