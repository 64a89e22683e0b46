#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/layout.h"
#include "report/deb_package_lists.h"
#include "report/report_language.h"

namespace koru {

// One of the largest packages of the data deployment, its quantities already
// formatted for the report.
struct DebPackageRow {
  std::size_t rank = 0;
  std::string name;
  std::uint64_t bytes = 0;
  std::string size;   // format_bytes of `bytes`
  std::string share;  // share of the data deployment's logical size, one decimal, no "%"
};

// The body of the data deployment package section: its summary lines (each
// without the leading "- " and the line feed), then up to 20 largest packages.
struct DebAttribution {
  std::vector<std::string> lines;
  std::vector<DebPackageRow> top_packages;
};

// The package section's body for `lists`, with shares of `data_deploy_logical`.
DebAttribution describe_deb_packages(const DebPackageLists& lists,
                                     std::uint64_t data_deploy_logical, ReportLanguage language);

// read_deb_package_lists then describe_deb_packages.
DebAttribution attribute_deb_packages(std::uint64_t data_deploy_logical, ReportLanguage language,
                                      std::string_view base = kDataDeployDir);

// The body lines of the data deployment package section as report text.
std::string format_deb_attribution(const DebAttribution& attribution);

// attribute_deb_packages as report text.
std::string render_deb_attribution(std::uint64_t data_deploy_logical, ReportLanguage language,
                                   std::string_view base = kDataDeployDir);

}  // namespace koru
