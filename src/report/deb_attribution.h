#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/report_language.h"
#include "scanner/layout.h"

namespace koru {

// The body lines of the data deployment package section: the active data
// deployment under `base` is found, its dpkg file lists are read, and the
// listed files' apparent sizes are summed per package, with shares of
// `data_deploy_logical`. Problems become counters or one "not available" line.
std::string render_deb_attribution(std::uint64_t data_deploy_logical, ReportLanguage language,
                                   std::string_view base = kDataDeployDir);

}  // namespace koru
