#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/byte_counts.h"
#include "reclaim/walk_gaps.h"

namespace koru {

// What a unit is: a directory directly inside one of the four unit bases.
enum class UnitKind { system_deployment, data_deployment, layer, snapshot };

// The JSON name of a kind ("system_deployment", "data_deployment", "layer", "snapshot").
std::string_view unit_kind_name(UnitKind kind);

// Whether a unit is in use; unknown when the evidence (the mount table)
// could not be read.
enum class UseState { not_in_use, in_use, unknown };

// What ostree knows about a system deployment.
struct DeploymentInfo {
  std::string commit;                  // the checksum its directory is named after, or empty
  std::optional<std::string> version;  // the commit's "version", when it has one
  std::optional<std::string> subject;  // the commit's subject, when the commit could be read
  bool booted = false;                 // the running system
  bool next_boot = false;              // the boot loader's default entry
  bool rollback = false;               // the entry after the booted (or default) one
  // A boot loader entry could not be read, so whether this deployment boots
  // next is unknown: next_boot and rollback are then false and say nothing.
  bool role_unknown = false;

  bool operator==(const DeploymentInfo&) const = default;
};

// One removable unit and what it holds.
struct ReclaimUnit {
  UnitKind kind = UnitKind::system_deployment;
  std::string path;  // raw bytes: base, "/", entry name
  UseState in_use = UseState::not_in_use;
  bool backup = false;            // a layer named "*.bak"
  bool pending_clean = false;     // a data deployment already scheduled for cleanup
  DeploymentInfo deployment;      // system deployments only
  std::uint64_t files = 0;        // names of anything but a directory found in the unit
  std::uint64_t directories = 0;  // directories found in it, its own included
  // Every inode with a name in the unit, each counted once.
  ByteCounts referenced;
  // The inodes whose names were all found, inside the unit or the repository.
  ByteCounts exclusive;
  WalkGaps gaps;  // what the walk of the unit left out

  bool operator==(const ReclaimUnit&) const = default;
};

// Why a listed unit was not walked.
enum class LeftOutReason {
  changed,   // no longer the directory listed: a link or another directory now
  vanished,  // gone since the listing
};

// A unit that was listed but changed before it could be walked.
struct LeftOutUnit {
  UnitKind kind = UnitKind::system_deployment;
  std::string path;
  LeftOutReason reason = LeftOutReason::changed;

  bool operator==(const LeftOutUnit&) const = default;
};

// Something the deployment labels rest on that could not say what it should.
enum class LabelProblem {
  entry_unreadable,   // a boot loader entry file not read (`detail` says why): roles unknown
  entry_ignored,      // an entry read but not taken in (`detail` says why)
  entry_unmatched,    // an entry whose "ostree=" argument (`detail`) leads to no deployment
  commit_unreadable,  // a deployment's commit (`commit`) not read (`detail` says why)
};

struct LabelWarning {
  LabelProblem problem = LabelProblem::entry_unreadable;
  std::string path;  // the entry file, or the deployment
  std::string commit;
  std::string detail;

  bool operator==(const LabelWarning&) const = default;
};

// The ostree repository, walked for its links only.
struct ReclaimRepository {
  std::string path;
  std::uint64_t files = 0;  // names of anything but a directory
  WalkGaps gaps;

  bool operator==(const ReclaimRepository&) const = default;
};

// What removing every unit that may go would free together. The units kept
// are those in use, the next boot's deployment, and every system deployment
// whose role the boot loader entries could not tell.
struct ReclaimTotal {
  ByteCounts exclusive;
  std::uint64_t units = 0;                // units the figure covers
  bool complete = true;                   // false when a walk left something out: a lower bound
  bool leaves_out_next_boot = false;      // a next boot's deployment not in use was kept out
  bool leaves_out_unknown_roles = false;  // deployments not in use of unknown role were kept out

  bool operator==(const ReclaimTotal&) const = default;
};

// The answer of `reclaim`: units sorted by exclusive physical bytes (largest
// first), then by path; the units left out; the repository when it exists;
// and the total, absent when it is unknown which units are in use.
struct ReclaimResult {
  std::string sysroot;        // where the ostree sysroot was looked for
  bool sysroot_found = true;  // it holds an "ostree" directory
  std::vector<ReclaimUnit> units;
  std::vector<LeftOutUnit> left_out;
  std::optional<ReclaimRepository> repository;
  std::string use_unknown;  // why it is unknown which units are in use, or empty
  std::optional<ReclaimTotal> total;
  std::vector<LabelWarning> label_warnings;  // in the order they were met

  bool operator==(const ReclaimResult&) const = default;
};

// Sorts `units` into the order of ReclaimResult::units.
void sort_units(std::vector<ReclaimUnit>& units);

}  // namespace koru
