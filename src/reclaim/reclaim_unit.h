#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/byte_counts.h"

namespace koru {

// What a unit is: a directory directly inside one of the four unit bases.
enum class UnitKind { system_deployment, data_deployment, layer, snapshot };

// The JSON name of a kind ("system_deployment", "data_deployment", "layer", "snapshot").
std::string_view unit_kind_name(UnitKind kind);

// One removable unit and what its files hold.
struct ReclaimUnit {
  UnitKind kind = UnitKind::system_deployment;
  std::string path;  // raw bytes: base, "/", entry name
  bool in_use = false;
  bool backup = false;
  std::uint64_t files = 0;  // regular file links found in the unit
  // Every inode with a link in the unit, each counted once.
  ByteCounts referenced;
  // The inodes whose links were all found, inside the unit or the repository.
  ByteCounts exclusive;

  bool operator==(const ReclaimUnit&) const = default;
};

// The ostree repository, walked for its links only.
struct ReclaimRepository {
  std::string path;
  std::uint64_t files = 0;

  bool operator==(const ReclaimRepository&) const = default;
};

// The answer of `reclaim`: units sorted by exclusive physical bytes (largest
// first), then by path; the repository when it exists; and what removing
// every unit not in use would free together.
struct ReclaimResult {
  std::vector<ReclaimUnit> units;
  std::optional<ReclaimRepository> repository;
  ByteCounts removable;

  bool operator==(const ReclaimResult&) const = default;
};

// Sorts `units` into the order of ReclaimResult::units.
void sort_units(std::vector<ReclaimUnit>& units);

}  // namespace koru
