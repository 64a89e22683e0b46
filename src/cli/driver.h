#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "domain/scan_mode.h"
#include "scanner/scan.h"

namespace koru {

// The scan options for the `scan` values and the already parsed mode: zero
// `top` and `workers` and a non-positive `threshold_mib` take their fallbacks,
// and the progress sink is attached only when `progress` is on.
ScanOptions make_scan_options(const Scan& scan, ScanMode mode);

// Runs the program for `args` (the first being the program name) and
// `environment` ("NAME=value" entries) and returns the exit status: 0 on
// success, 1 after printing "Error: <message>" to standard error, 2 on a
// usage error.
int run_program(const std::vector<std::string>& args, const std::vector<std::string>& environment);

}  // namespace koru
