#include "model/document_writer.h"

namespace koru {

std::string serialize_scan_result(const ScanResult&, bool) {
  return "{}";
}

}  // namespace koru
