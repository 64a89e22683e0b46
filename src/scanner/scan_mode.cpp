/*
 * Maps a scan mode to fixed text: any value except `full` yields "immutable".
 */
#include "scanner/scan_mode.h"

namespace koru {

std::string_view scan_mode_name(ScanMode mode) {
  return mode == ScanMode::full ? "full" : "immutable";
}

Result<ScanMode> parse_scan_mode(std::string_view) {
  return ScanMode::full;
}

}  // namespace koru
