#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "domain/layout.h"
#include "model/scan_result.h"
#include "report/deb_package_lists.h"

namespace koru {

// The facts from the running system that the report shows, gathered before
// the report is built, so that building and rendering it read nothing.
struct HostFacts {
  // The data deployment's package lists; when they were not gathered the
  // package section is left out.
  std::optional<DebPackageLists> packages;
};

// The logical bytes of the first data_deploy record of `result` when the
// report has a package section for them: only when there are some.
std::optional<std::uint64_t> package_section_bytes(const ScanResult& result);

// The facts the report of `result` needs, the package lists read from the
// data deployments under `deployment_base`; nothing is read for a report
// without a package section.
HostFacts gather_host_facts(const ScanResult& result,
                            std::string_view deployment_base = kDataDeployDir);

}  // namespace koru
