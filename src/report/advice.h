#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/scan_result.h"
#include "report/advice_rules.h"

namespace koru {

// What an item of advice is about.
enum class AdviceKind {
  rule,          // a place one of advice_rules() speaks of
  hidden_files,  // files beneath a mount point, from gap_explained
  deleted_open,  // a deleted file still held open, from gap_explained
};

// One thing that may be done, with the bytes it would free.
struct AdviceItem {
  AdviceKind kind = AdviceKind::rule;
  AdviceLevel level = AdviceLevel::confirm;
  std::string place;  // the full path, as the document spells it
  std::uint64_t bytes = 0;
  // Whole days from the newest modification below the place to the scan,
  // when both are known.
  std::optional<std::int64_t> age_days;
  const AdviceRule* rule = nullptr;  // set for AdviceKind::rule
  // For a held file: the first holder's command and pid.
  std::string holder;
  std::int64_t holder_pid = 0;

  bool operator==(const AdviceItem&) const = default;
};

// The advice on `result`: a pure function of the document. Bytes are those
// the tree charges to each place; a place already taken by a rule is not
// looked into again, so no byte is offered twice. Places that free nothing
// are left out. Safe items come first, then the rest, each largest first,
// then by place.
std::vector<AdviceItem> build_advice(const ScanResult& result);

}  // namespace koru
