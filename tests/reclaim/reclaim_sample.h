/*
 * Builds one fixed reclaim result that the JSON and text tests render and compare with their
 * golden files. sample_unit fills the fields that units have in common, and sample_result then
 * sets the roles, gaps and marks one by one before it copies each unit in. Tests also take the
 * result and change it, and some rely on its order: the first unit is a rollback deployment and
 * the first unit left out is a snapshot.
 */
#pragma once

#include <string>

#include "reclaim/reclaim_unit.h"

namespace koru::testing {

// Leaves deployment, backup, pending_clean and gaps at their defaults; a caller that needs them
// sets them on the returned unit.
inline ReclaimUnit sample_unit(UnitKind kind, std::string path, UseState in_use,
                               std::uint64_t files, std::uint64_t directories,
                               ByteCounts referenced, ByteCounts exclusive) {
  ReclaimUnit unit;
  unit.kind = kind;
  unit.path = std::move(path);
  unit.in_use = in_use;
  unit.files = files;
  unit.directories = directories;
  unit.referenced = referenced;
  unit.exclusive = exclusive;
  return unit;
}

// A result with every kind of line the outputs have: deployment roles and
// commits, marks, walks that left something out, units left out, escaped
// names, singular counts, and a total that is a lower bound and leaves out
// the next boot's deployment, and warnings about the deployment labels.
inline ReclaimResult sample_result() {
  ReclaimResult result;
  result.sysroot = "/sysroot";
  const std::string deploy = "/sysroot/ostree/deploy/zenlar/deploy/";
  // Units are added with the largest exclusive physical size first, the order run_reclaim gives.
  // This one has 3670016 bytes, or 3.5 MiB, and the next has 2048.
  ReclaimUnit old =
      sample_unit(UnitKind::system_deployment, deploy + "b.0", UseState::not_in_use, 4121, 300,
                  ByteCounts{66060288, 60000000}, ByteCounts{3670016, 3000000});
  old.deployment.commit = std::string(64, 'b');
  // There is no version here, so the subject is what describes the commit. Its line break and
  // quotes need escaping in the output.
  old.deployment.subject = "Zenlar\n25 \"beta\"";
  old.deployment.rollback = true;
  result.units.push_back(old);
  ReclaimUnit next = sample_unit(UnitKind::system_deployment, deploy + "c.0", UseState::not_in_use,
                                 2, 1, ByteCounts{2048, 2000}, ByteCounts{2048, 2000});
  next.deployment.commit = std::string(64, 'c');
  next.deployment.version = "25.2";
  // Version and subject are both set, so the golden files show which of the two wins.
  next.deployment.subject = "ignored when there is a version";
  next.deployment.next_boot = true;
  result.units.push_back(next);
  ReclaimUnit booted = sample_unit(UnitKind::system_deployment, deploy + "a.0", UseState::in_use,
                                   2977, 1, ByteCounts{1536, 1}, ByteCounts{1024, 1});
  booted.deployment.commit = std::string(64, 'a');
  booted.deployment.version = "25.1";
  booted.deployment.booted = true;
  result.units.push_back(booted);
  // The byte 0xff is not valid UTF-8, so both the unit's path and the skipped path inside it need
  // the escaped form.
  ReclaimUnit backup =
      sample_unit(UnitKind::layer, "/persistent/overlay/data/x\xff.bak", UseState::not_in_use, 1, 2,
                  ByteCounts{512, 1}, ByteCounts{0, 0});
  backup.backup = true;
  backup.gaps.skipped = 1;
  backup.gaps.first_skipped_path = "/persistent/overlay/data/x\xff.bak/secret";
  backup.gaps.first_skipped_error = "Permission denied (os error 13)";
  result.units.push_back(backup);
  ReclaimUnit data = sample_unit(UnitKind::data_deployment, "/persistent/ostree/data/d",
                                 UseState::in_use, 0, 1, {}, {});
  data.gaps.skipped = 3;
  data.gaps.first_skipped_path = "/persistent/ostree/data/d/a\nb";
  data.gaps.first_skipped_error = "Permission denied (os error 13)";
  // Six mount points in one unit, against a single one in the snapshot below, cover both a long
  // and a short list.
  for (const char* point : {"proc", "sys", "dev", "run", "tmp", "x"}) {
    data.gaps.mount_points.push_back(std::string("/persistent/ostree/data/d/") + point);
  }
  result.units.push_back(data);
  ReclaimUnit leaving = sample_unit(UnitKind::data_deployment, "/persistent/ostree/data/e",
                                    UseState::not_in_use, 5, 1, {}, {});
  leaving.pending_clean = true;
  result.units.push_back(leaving);
  // The one unit whose use is unknown; the others are either in use or not.
  ReclaimUnit snapshot = sample_unit(UnitKind::snapshot, "/persistent/ostree/snapshot/1",
                                     UseState::unknown, 2, 1, {}, {});
  snapshot.gaps.mount_points.push_back("/persistent/ostree/snapshot/1/extra");
  result.units.push_back(snapshot);
  result.left_out.push_back(
      LeftOutUnit{UnitKind::snapshot, "/persistent/ostree/snapshot/2", LeftOutReason::changed});
  result.left_out.push_back(
      LeftOutUnit{UnitKind::layer, "/persistent/overlay/data/gone", LeftOutReason::vanished});
  result.repository = ReclaimRepository{"/sysroot/ostree/repo", 5000, {}};
  // These figures are set by hand and not summed from the units above: 3758096384 bytes is 3.5
  // GiB. The false makes the total a lower bound, and the true says that the next boot's
  // deployment is left out.
  result.total = ReclaimTotal{ByteCounts{3758096384, 3700000000}, 4, false, true};
  const std::string entries = "/boot/loader/entries/";
  // One warning for each of four label problems. Just the commit warning fills the third field,
  // and the entry name with a line break must not split a line of the text report.
  result.label_warnings = {
      {LabelProblem::entry_unreadable, entries + "ostree-9-zenlar.conf", "", "not a regular file"},
      {LabelProblem::entry_ignored, entries + "ostree-8-zenlar.conf", "",
       "it has no ostree= argument"},
      {LabelProblem::entry_unmatched, entries + "ostree-\n7.conf", "",
       "/ostree/boot.1/zenlar/\xff/0"},
      {LabelProblem::commit_unreadable, deploy + "b.0", std::string(64, 'b'),
       "No such file or directory (os error 2)"},
  };
  return result;
}

}  // namespace koru::testing
