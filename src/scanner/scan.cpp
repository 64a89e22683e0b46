#include "scanner/scan.h"

namespace koru {

Result<ScanResult> run_scan(const ScanOptions&) {
  return make_error("scan not implemented yet");
}

}  // namespace koru
