#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reclaim/link_source.h"
#include "reclaim/unit_walk.h"

namespace koru {

// A unit to walk: its directory, the identity its listing showed, and the
// files beside it that go with it (a deployment's ".origin" file).
struct UnitTarget {
  std::string path;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::vector<std::string> companions;
};

// How the walk of one unit went.
enum class UnitOutcome {
  walked,    // walked; its gaps say what was left out
  changed,   // no longer the directory listed (a link or another directory now)
  vanished,  // gone since the listing
};

struct UnitWalkResult {
  UnitOutcome outcome = UnitOutcome::walked;
  WalkGaps gaps;
};

// The links of the real units and repository, found with one UnitWalk: each
// unit is opened without following a link and walked only when it is still
// the directory that was listed; its companions are added when it is.
class TreeLinkSource : public LinkSource {
 public:
  // `units[u]` is walked as unit u; `repository`, unless empty, as the repository.
  TreeLinkSource(std::vector<UnitTarget> units, std::string repository, MountPointRule rule);

  void for_each_link(absl::FunctionRef<void(const FoundLink&)> take) override;

  // After for_each_link: how each unit's walk went, in unit order.
  const std::vector<UnitWalkResult>& unit_results() const { return m_results; }
  // After for_each_link: what the repository's walk left out.
  const WalkGaps& repository_gaps() const { return m_repository_gaps; }

 private:
  std::vector<UnitTarget> m_units;
  std::string m_repository;
  UnitWalk m_walk;
  std::vector<UnitWalkResult> m_results;
  WalkGaps m_repository_gaps;
};

}  // namespace koru
