/*
 * Builds the two opening sections of the report: where the space went and what may be done about
 * it. Places are gathered from the trees and the gap explanation as flat candidates, sorted by
 * size and thinned so that a directory gives way to the entries that account for it. Advice items
 * become rows of text in the report language, and the answer section repeats the first of those
 * rows, so the advice section has to be built before it. Full paths are used for every comparison
 * and shortened only for display.
 */
#include "report/answer.h"

#include <algorithm>

#include "model/directory_tree.h"
#include "report/advice.h"
#include "report/quantity.h"
#include "report/report_content.h"
#include "report/report_words.h"

namespace koru {
namespace {

namespace words = report_words;

std::string text(const Localized& label, ReportLanguage language) {
  return std::string(label.in(language));
}

// The partition whose mount holds `path` most closely, or null.
const PartitionRow* partition_of(std::string_view path,
                                 const std::vector<PartitionRow>& partitions) {
  const PartitionRow* best = nullptr;
  for (const PartitionRow& row : partitions) {
    const std::string_view mount = row.mount;
    // The character after the mount must be a slash, so "/var" holds "/var/log" but not
    // "/variable". "/" is tested apart because its own slash already ends the prefix.
    const bool holds =
        mount == "/" || path == mount ||
        (path.starts_with(mount) && path.size() > mount.size() && path[mount.size()] == '/');
    // The longest mount wins: with "/" and "/var" both present, "/var/log" belongs to "/var".
    if (holds && (best == nullptr || row.mount.size() > best->mount.size())) {
      best = &row;
    }
  }
  return best;
}

// A place that may be listed, still with its full path and without any text. Directories and files
// share one type so that they can be ranked together.
struct Candidate {
  std::string path;
  bool is_directory = true;
  std::uint64_t bytes = 0;
};

// Every directory and large file at or below `node` that no single entry
// directly in it explains.
void collect(const TreeDir& node, const std::string& path, std::vector<Candidate>& out) {
  // The test is on single entries, not their sum. For a directory of 100 bytes the bound is 90:
  // one entry of 95 drops the directory, while two of 50 and 45 keep it here, to be weighed again
  // once both are listed.
  const double bound = kExplainedShare * static_cast<double>(node.physical_bytes);
  bool explained = false;
  for (const TreeDir& dir : node.dirs) {
    explained = explained || static_cast<double>(dir.physical_bytes) >= bound;
    // The recursion runs whether or not this node is explained, since an entry that explains its
    // parent may itself be explained by something deeper. A chain of directories with one big file
    // at the bottom thus comes down to the file.
    collect(dir, tree_child_path(path, dir.name), out);
  }
  for (const TreeFile& file : node.large_files) {
    explained = explained || static_cast<double>(file.physical_bytes) >= bound;
    out.push_back({tree_child_path(path, file.name), false, file.physical_bytes});
  }
  if (!explained) {
    out.push_back({path, true, node.physical_bytes});
  }
}

// Whether `name` is a deployment's: 64 lower-case hexadecimal digits, a dot
// and a decimal serial.
bool is_deployment_name(std::string_view name) {
  constexpr std::size_t kDigits = 64;
  // The shortest accepted name has 66 characters, which guarantees at least one digit after the
  // dot and makes the index below valid.
  if (name.size() < kDigits + 2 || name[kDigits] != '.') {
    return false;
  }
  for (std::size_t i = 0; i < kDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  for (std::size_t i = kDigits + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return false;
    }
  }
  return true;
}

// Tests presence, not content: a tree that is there but empty still yields sections, which then
// show their texts for an empty list.
bool has_answer(const ScanResult& result) {
  return result.tree.has_value() || result.gap_explained.has_value();
}

}  // namespace

std::string shown_deployment_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  // The bound is inclusive so that the empty component after a trailing slash is still visited.
  // find returns npos for the last component, which min turns into the path's size, and the next
  // start then lies past the end and stops the loop. Slashes are copied as they stand.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (is_deployment_name(name)) {
      // Keeps 12 digits and everything from the dot at index 64, so a serial of 0 shows as the 12
      // digits followed by ".0". Deployments that share those digits and the serial look alike,
      // which is why the result is for display only.
      out += name.substr(0, 12);
      out += name.substr(64);
    } else {
      out += name;
    }
    if (end < path.size()) {
      out += '/';
    }
    start = end + 1;
  }
  return out;
}

std::vector<AnswerPlace> answer_places(const ScanResult& result,
                                       const std::vector<PartitionRow>& partitions) {
  std::vector<Candidate> candidates;
  if (result.tree) {
    for (const TreeDir& root : *result.tree) {
      collect(root, root.name, candidates);
    }
  }
  if (result.gap_explained) {
    for (const GapExplained& gap : *result.gap_explained) {
      for (const TreeDir& place : gap.outside_places) {
        collect(place, place.name, candidates);
      }
      for (const HiddenPlace& hidden : gap.hidden_places) {
        candidates.push_back({hidden.path, true, hidden.physical_bytes});
      }
      for (const DeletedOpenFile& file : gap.deleted_files) {
        candidates.push_back({file.path, false, file.physical_bytes});
      }
    }
  }
  // An empty directory has a bound of 0 and no entry to meet it, so collect offers it as a
  // candidate; such places are dropped here.
  std::erase_if(candidates, [](const Candidate& c) { return c.bytes == 0; });
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Equal sizes fall back to the path, which keeps the order the same from run to run.
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
  });
  // Largest first; a directory listed earlier goes again once the places
  // listed below it explain kExplainedShare of its bytes.
  std::vector<const Candidate*> listed;
  // Strictly below: a path is not below itself. "/a/b" is below "/a" but "/ab" is not, and an
  // outer path that ends in a slash, such as "/", needs no further separator.
  const auto below = [](const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.starts_with(outer) &&
           (outer.ends_with('/') || inner[outer.size()] == '/');
  };
  for (const Candidate& c : candidates) {
    // The limit is checked against the list as it stands, so a directory that was dropped gives
    // its line to a smaller candidate.
    if (listed.size() == kAnswerPlaces) {
      break;
    }
    // A root of the tree may also be a place of the gap's: one line each.
    if (std::any_of(listed.begin(), listed.end(),
                    [&](const Candidate* p) { return p->path == c.path; })) {
      continue;
    }
    // The list points into `candidates`, which must not grow or be reordered from here on.
    listed.push_back(&c);
    std::erase_if(listed, [&](const Candidate* outer) {
      if (!outer->is_directory) {
        return false;
      }
      std::uint64_t explained = 0;
      for (const Candidate* inner : listed) {
        const bool outermost =
            below(inner->path, outer->path) &&
            std::none_of(listed.begin(), listed.end(), [&](const Candidate* middle) {
              return below(inner->path, middle->path) && below(middle->path, outer->path);
            });
        if (outermost) {
          explained += inner->bytes;
        }
      }
      return static_cast<double>(explained) >= kExplainedShare * static_cast<double>(outer->bytes);
    });
  }
  std::vector<AnswerPlace> places;
  for (const Candidate* c : listed) {
    AnswerPlace place{shown_deployment_path(c->path), c->is_directory, c->bytes,
                      format_bytes(c->bytes), ""};
    // The lookup takes the full path, not the shortened one, because mounts are spelled in full.
    // Without a partition that holds the path the share stays empty.
    if (const PartitionRow* partition = partition_of(c->path, partitions)) {
      place.partition_share = format_fixed(share_percent(c->bytes, partition->total.bytes), 1);
    }
    places.push_back(std::move(place));
  }
  return places;
}

std::optional<AdviceSection> build_advice_section(const ScanResult& result,
                                                  ReportLanguage language) {
  if (!has_answer(result)) {
    return std::nullopt;
  }
  AdviceSection section{text(words::kAdviceTitle, language),
                        text(words::kAdviceNote, language),
                        text(words::kNoAdvice, language),
                        text(words::kRun, language),
                        {}};
  // Rows keep the order of build_advice, safe items first; the answer relies on that when it takes
  // its steps from the front.
  for (const AdviceItem& item : build_advice(result)) {
    AdviceRow row;
    const bool safe = item.level == AdviceLevel::safe;
    row.level_key = safe ? "safe" : "confirm";
    row.level = text(safe ? words::kAdviceSafe : words::kAdviceConfirm, language);
    row.place = shown_deployment_path(item.place);
    row.bytes = item.bytes;
    row.frees = filled(words::kAdviceFrees, language, format_bytes(item.bytes));
    // A person deciding needs the age; what is safe goes whatever its age.
    if (item.age_days && !safe) {
      row.age = changed_days_ago(*item.age_days, language);
    }
    switch (item.kind) {
      case AdviceKind::rule:
        // The rule pointer is set only for this kind and is null for the other two, so it must not
        // be read outside this case.
        row.words = text(item.rule->words, language);
        row.command = std::string(item.rule->command);
        break;
      case AdviceKind::hidden_files:
        row.words = text(words::kAdviceHidden, language);
        break;
      case AdviceKind::deleted_open:
        row.words = text(words::kAdviceHeld, language);
        row.subject = item.holder + " (pid " + std::to_string(item.holder_pid) + ")";
        break;
    }
    section.rows.push_back(std::move(row));
  }
  return section;
}

std::optional<AnswerSection> build_answer_section(const ScanResult& result, ReportLanguage language,
                                                  const std::vector<PartitionRow>& partitions,
                                                  const std::optional<AdviceSection>& advice) {
  if (!has_answer(result)) {
    return std::nullopt;
  }
  AnswerSection section;
  section.title = text(words::kAnswerTitle, language);
  section.fullest_label = text(words::kFullestPartition, language);
  const PartitionRow* fullest = nullptr;
  for (const PartitionRow& row : partitions) {
    // The comparison is by used share, not by bytes, and is strict, so the first of several
    // equally full partitions is kept.
    if (fullest == nullptr || share_percent(row.used.bytes, row.total.bytes) >
                                  share_percent(fullest->used.bytes, fullest->total.bytes)) {
      fullest = &row;
    }
  }
  if (fullest != nullptr) {
    section.fullest_mount = fullest->mount;
    section.fullest_figures =
        filled(words::kFullestFigures, language, fullest->used_share, fullest->available.text);
    if (result.gap_explained) {
      for (const GapExplained& gap : *result.gap_explained) {
        // A zero reserve is passed over and leaves the text empty; the first entry for this mount
        // with a reserve ends the search.
        if (gap.mount == fullest->mount && gap.reserved != 0) {
          section.fullest_reserved =
              filled(words::kFullestReserved, language, format_bytes(gap.reserved));
          break;
        }
      }
    }
  }
  section.places_title = text(words::kAnswerPlaces, language);
  section.places = answer_places(result, partitions);
  section.steps_title = text(words::kFirstSteps, language);
  // Without an advice section the steps stay empty, and the places are still filled.
  if (advice) {
    for (const AdviceRow& row : advice->rows) {
      if (section.first_steps.size() == kAnswerSteps) {
        break;
      }
      section.first_steps.push_back(row);
    }
  }
  section.nothing = text(words::kNothingFound, language);
  return section;
}

}  // namespace koru
