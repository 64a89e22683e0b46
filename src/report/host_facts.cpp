/*
 * Gathers package lists only for a report that will have a package section.
 */
#include "report/host_facts.h"

namespace koru {

std::optional<std::uint64_t> package_section_bytes(const ScanResult& result) {
  for (const CategoryUsage& usage : result.categories) {
    // The first matching record decides: if it holds zero bytes, later ones are not consulted.
    if (usage.name == Category::data_deploy) {
      if (usage.logical_bytes == 0) {
        return std::nullopt;
      }
      return usage.logical_bytes;
    }
  }
  return std::nullopt;
}

HostFacts gather_host_facts(const ScanResult& result, std::string_view deployment_base) {
  HostFacts facts;
  if (package_section_bytes(result)) {
    facts.packages = read_deb_package_lists(deployment_base);
  }
  return facts;
}

}  // namespace koru
