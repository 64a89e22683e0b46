#include "scanner/targets.h"

#include <errno.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "domain/byte_counts.h"
#include "util/path.h"
#include "util/utf8.h"

namespace koru {
namespace {

// The fixed target mount points, in sort rank order.
constexpr std::array<std::string_view, 5> kFixedMounts = {"/", "/boot", "/boot/efi", "/home",
                                                          "/persistent"};

constexpr std::array<std::string_view, 18> kPseudoTypes = {
    "proc",     "sysfs",    "tmpfs",     "devpts",     "mqueue",     "cgroup",
    "pstore",   "autofs",   "cgroup2",   "tracefs",    "debugfs",    "fusectl",
    "devtmpfs", "configfs", "hugetlbfs", "securityfs", "rpc_pipefs", "bpf",
};

constexpr std::string_view kMirrorReason = "same-mirror-mount";

// Sort rank of a mount: its index among the fixed mounts, else after them all.
size_t mount_rank(std::string_view mount) {
  const auto found = std::find(kFixedMounts.begin(), kFixedMounts.end(), mount);
  return static_cast<size_t>(found - kFixedMounts.begin());
}

bool is_fixed_mount(std::string_view mount) {
  return mount_rank(mount) < kFixedMounts.size();
}

bool is_pseudo_type(std::string_view fstype) {
  return std::find(kPseudoTypes.begin(), kPseudoTypes.end(), fstype) != kPseudoTypes.end();
}

// A mount line chosen as a possible target. Texts are raw bytes: they reach
// statvfs and the comparisons as the kernel wrote them, and become display
// text only in the records handed out.
struct Candidate {
  std::string mount;
  std::string root;
  const MountEntry* entry;
};

using FileSystemKey = std::tuple<std::string_view, std::string_view, std::string_view>;

FileSystemKey file_system_of(const MountEntry& entry) {
  return {entry.dev_id, entry.fstype, entry.source};
}

// True when normalized `path` is within one of `roots` (normalized): the
// path or one of its ancestors is a root. One lookup per component keeps
// this independent of the number of roots.
bool within_any_root(std::string_view path, const absl::flat_hash_set<std::string>& roots) {
  if (!path.empty() && path.front() == '/' && roots.contains("/")) {
    return true;
  }
  for (std::size_t end = path.size(); end != std::string_view::npos && end > 0;
       end = path.rfind('/', end - 1)) {
    // Debian's Abseil has its own string_view.
    if (roots.contains(absl::string_view(path.data(), end))) {
      return true;
    }
  }
  return false;
}

// Pass 1: the first qualifying line for each normalized mount point.
std::vector<Candidate> find_candidates(const std::vector<MountEntry>& mounts,
                                       const std::vector<std::string>& roots) {
  absl::flat_hash_set<std::string> root_set;
  root_set.reserve(roots.size());
  for (const std::string& root : roots) {
    root_set.insert(normalize_path(root));
  }
  std::vector<Candidate> candidates;
  absl::flat_hash_set<std::string> seen;
  for (const MountEntry& entry : mounts) {
    std::string mount = normalize_path(entry.mount_point);
    bool qualifies = is_fixed_mount(mount);
    if (!qualifies && !is_pseudo_type(entry.fstype)) {
      qualifies = within_any_root(mount, root_set);
    }
    if (!qualifies || !seen.insert(mount).second) {
      continue;
    }
    candidates.push_back(Candidate{std::move(mount), normalize_path(entry.root), &entry});
  }
  return candidates;
}

// Pass 2: one target per mirrored sub-tree, the shortest (then smallest) mount
// text kept at the position of the first one met.
std::vector<const Candidate*> drop_mirrors(const std::vector<Candidate>& candidates,
                                           std::vector<AliasRecord>& aliases) {
  std::vector<const Candidate*> targets;
  targets.reserve(candidates.size());
  // Keys view the candidates, which stay in place for the whole pass.
  using MirrorKey =
      std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>;
  absl::flat_hash_map<MirrorKey, size_t> held;
  for (const Candidate& candidate : candidates) {
    if (is_fixed_mount(candidate.mount)) {
      targets.push_back(&candidate);
      continue;
    }
    const MountEntry& entry = *candidate.entry;
    const auto [slot, inserted] = held.try_emplace(
        MirrorKey{entry.dev_id, entry.fstype, entry.source, candidate.root}, targets.size());
    if (inserted) {
      targets.push_back(&candidate);
      continue;
    }
    const Candidate*& kept = targets[slot->second];
    const bool newcomer_wins =
        candidate.mount.size() < kept->mount.size() ||
        (candidate.mount.size() == kept->mount.size() && candidate.mount < kept->mount);
    const Candidate* winner = newcomer_wins ? &candidate : kept;
    const Candidate* loser = newcomer_wins ? kept : &candidate;
    aliases.push_back(AliasRecord{lossy_utf8(winner->mount), lossy_utf8(loser->mount),
                                  std::string(kMirrorReason)});
    kept = winner;
  }
  return targets;
}

// used = total - frsize * bfree; 0 when that product overflows or exceeds total.
std::uint64_t used_bytes(const FsFigures& figures, std::uint64_t total) {
  std::uint64_t free_bytes;
  if (__builtin_mul_overflow(figures.frsize, figures.bfree, &free_bytes) || free_bytes > total) {
    return 0;
  }
  return total - free_bytes;
}

}  // namespace

std::optional<FsFigures> system_statvfs(const std::string& mount) {
  struct statvfs figures;
  int status;
  do {
    status = ::statvfs(mount.c_str(), &figures);
  } while (status != 0 && errno == EINTR);
  if (status != 0) {
    return std::nullopt;
  }
  return FsFigures{
      .frsize = figures.f_frsize,
      .blocks = figures.f_blocks,
      .bfree = figures.f_bfree,
      .bavail = figures.f_bavail,
  };
}

Result<TargetSelection> select_targets(const std::vector<MountEntry>& mounts,
                                       const std::vector<std::string>& roots,
                                       const StatvfsFunction& statvfs_of) {
  TargetSelection selection;
  const std::vector<Candidate> candidates = find_candidates(mounts, roots);
  const std::vector<const Candidate*> targets = drop_mirrors(candidates, selection.mount_aliases);

  // Pass 3: file systems that some line mounts whole.
  absl::flat_hash_set<FileSystemKey> whole_file_systems;
  for (const MountEntry& entry : mounts) {
    if (normalize_path(entry.root) == "/") {
      whole_file_systems.insert(file_system_of(entry));
    }
  }

  // Pass 4: figures, with the raw mount text kept beside each record for
  // the sort.
  std::vector<std::pair<const Candidate*, PartitionUsage>> records;
  records.reserve(targets.size());
  for (const Candidate* target_pointer : targets) {
    const Candidate& target = *target_pointer;
    // A NUL would cut the path short at the system call.
    if (target.mount.find('\0') != std::string::npos) {
      continue;
    }
    const std::optional<FsFigures> figures = statvfs_of(target.mount);
    if (!figures) {
      continue;
    }
    const MountEntry& entry = *target.entry;
    PartitionUsage usage;
    usage.mount = lossy_utf8(target.mount);
    usage.device = lossy_utf8(entry.source);
    usage.fstype = lossy_utf8(entry.fstype);
    usage.total = saturating_mul(figures->frsize, figures->blocks);
    usage.used = used_bytes(*figures, usage.total);
    usage.available = saturating_mul(figures->frsize, figures->bavail);
    usage.dev_id = lossy_utf8(entry.dev_id);
    usage.root = lossy_utf8(target.root);
    usage.scoped = target.root != "/" && whole_file_systems.contains(file_system_of(entry));
    records.emplace_back(target_pointer, std::move(usage));
  }

  // Pass 5: fixed mounts first in their own order, then shorter mounts first.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    const std::string& x = a.first->mount;
    const std::string& y = b.first->mount;
    return std::make_tuple(mount_rank(x), x.size(), std::string_view(x)) <
           std::make_tuple(mount_rank(y), y.size(), std::string_view(y));
  });

  if (records.empty()) {
    return make_error("no target partitions found");
  }
  selection.partitions.reserve(records.size());
  for (auto& record : records) {
    selection.partitions.push_back(std::move(record.second));
  }
  return selection;
}

}  // namespace koru
