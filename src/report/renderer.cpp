/*
 * Turns a scan result into plain text by first building the whole ReportContent and then letting
 * one writer per section append to a single string. The writers take wording, figures and row
 * order from the content as they find them, and decide only layout: separators, indentation and
 * which optional parts appear. Sections held as optionals leave no trace when absent, while the
 * ReportSection ones print a header and a placeholder line when they have no rows. Paths, mounts
 * and device names in the rows pass through shown(), which hands them to append_terminal_text.
 */
#include "report/renderer.h"

#include "report/report_content.h"
#include "report/report_words.h"
#include "util/terminal_text.h"

namespace koru {
namespace {

namespace words = report_words;

// Text that may come from a disk or a document, shown safe for a terminal.
void shown(std::string& out, std::string_view text) {
  append_terminal_text(out, text);
}

// The leading line feed leaves a blank line before the section, given that the text so far ends
// with one.
void write_section_header(std::string& out, const std::string& title) {
  out += "\n[";
  out += title;
  out += "]\n";
}

// The section header, then the placeholder item when there are no rows.
template <typename Row>
bool write_section_start(std::string& out, const ReportSection<Row>& section) {
  // The header comes out in both cases; the result tells the caller whether rows remain to be
  // written, so a false must end the section there.
  write_section_header(out, section.title);
  if (section.rows.empty()) {
    out += "- ";
    shown(out, section.placeholder);
    out += '\n';
    return false;
  }
  return true;
}

void write_header(std::string& out, const ReportContent& content) {
  out += content.title;
  out += "\n==========================\n";
  for (const HeaderFact& fact : content.facts) {
    out += fact.label;
    out += ": ";
    shown(out, fact.value);
    out += '\n';
  }
}

// One item of the advice: its level, place and bytes; with `in_full`, its
// age, what to do and the command too.
void write_advice_row(std::string& out, const AdviceRow& row, ReportLanguage language,
                      bool in_full) {
  out += "- [";
  out += row.level;
  out += "] ";
  shown(out, row.place);
  out += words::kColon.in(language);
  out += row.frees;
  if (!in_full) {
    out += '\n';
    return;
  }
  // An empty age drops its comma as well, so the item reads from the bytes straight to the
  // semicolon.
  if (!row.age.empty()) {
    out += words::kComma.in(language);
    out += row.age;
  }
  out += words::kSemicolon.in(language);
  // The words and the subject are joined with nothing between them, so any space or colon has to
  // be part of one of the two texts.
  shown(out, row.words);
  shown(out, row.subject);
  out += '\n';
}

// Where the space went and what may go, first: it fits one 80x24 screen
// with the header above it.
void write_answer(std::string& out, const ReportContent& content) {
  if (!content.answer) {
    return;
  }
  const AnswerSection& answer = *content.answer;
  const ReportLanguage language = content.language;
  const std::string_view colon = words::kColon.in(language);
  write_section_header(out, answer.title);
  out += answer.fullest_label;
  out += colon;
  // An empty mount stands for having no fullest partition; the label is then followed by the
  // `nothing` text alone, and figures and reserved room are not looked at.
  if (answer.fullest_mount.empty()) {
    out += answer.nothing;
  } else {
    shown(out, answer.fullest_mount);
    out += words::kComma.in(language);
    out += answer.fullest_figures;
    if (!answer.fullest_reserved.empty()) {
      out += words::kComma.in(language);
      out += answer.fullest_reserved;
    }
  }
  out += '\n';
  out += answer.places_title;
  out += words::kHeadingColon.in(language);
  out += '\n';
  if (answer.places.empty()) {
    out += "- ";
    out += answer.nothing;
    out += '\n';
  }
  for (const AnswerPlace& place : answer.places) {
    out += "- ";
    shown(out, place.path);
    out += colon;
    out += place.bytes_text;
    // Without a share the parentheses go too: `/var` with a share of 12.5 ends in ` (12.5%)`, with
    // none right after the bytes.
    if (!place.partition_share.empty()) {
      out += " (";
      out += place.partition_share;
      out += "%)";
    }
    out += '\n';
  }
  out += answer.steps_title;
  out += words::kHeadingColon.in(language);
  out += '\n';
  if (answer.first_steps.empty()) {
    out += "- ";
    out += answer.nothing;
    out += '\n';
  }
  for (const AdviceRow& row : answer.first_steps) {
    write_advice_row(out, row, language, false);
  }
}

void write_advice(std::string& out, const ReportContent& content) {
  if (!content.advice) {
    return;
  }
  const AdviceSection& advice = *content.advice;
  const ReportLanguage language = content.language;
  write_section_header(out, advice.title);
  out += advice.note;
  out += '\n';
  if (advice.rows.empty()) {
    out += "- ";
    out += advice.placeholder;
    out += '\n';
  }
  for (const AdviceRow& row : advice.rows) {
    write_advice_row(out, row, language, true);
    if (!row.command.empty()) {
      out += "  ";
      out += advice.run_label;
      out += words::kColon.in(language);
      out += row.command;
      out += '\n';
    }
  }
}

void write_partitions(std::string& out, const ReportContent& content) {
  if (!write_section_start(out, content.partitions)) {
    return;
  }
  // With 1536 of 4096 bytes used, a row reads `- / (ext4, /dev/vda1): used 1.50 KiB / 4.00 KiB
  // (37.5%), available ...`, where the two words come from the labels of the report's language.
  for (const PartitionRow& row : content.partitions.rows) {
    out += "- ";
    shown(out, row.mount);
    out += " (";
    shown(out, row.fstype);
    out += ", ";
    shown(out, row.device);
    out += "): ";
    out += content.labels.used;
    out += ' ';
    out += row.used.text;
    out += " / ";
    out += row.total.text;
    out += " (";
    out += row.used_share;
    out += "%), ";
    out += content.labels.available;
    out += ' ';
    out += row.available.text;
    out += '\n';
  }
}

void write_categories(std::string& out, const ReportContent& content) {
  if (!write_section_start(out, content.categories)) {
    return;
  }
  // The row shows the translated label with the fixed key beside it; the share is of the physical
  // total that categories() summed, not of a partition.
  for (const CategoryRow& row : content.categories.rows) {
    out += "- ";
    out += row.label;
    out += '(';
    out += row.key;
    out += "): ";
    out += row.physical.text;
    out += " (";
    out += row.physical_share;
    out += "%), ";
    out += content.labels.logical;
    out += ' ';
    out += row.logical.text;
    out += '\n';
  }
}

// Serves both directory lists; each arrives with numbers of its own starting at 1, so they are
// printed from the row and not counted here.
void write_directories(std::string& out, const ReportContent& content,
                       const ReportSection<DirectoryRow>& section) {
  if (!write_section_start(out, section)) {
    return;
  }
  const RowLabels& labels = content.labels;
  for (const DirectoryRow& row : section.rows) {
    out += "- #";
    out += std::to_string(row.number);
    out += ' ';
    shown(out, row.path);
    out += " | ";
    out += labels.category;
    out += ' ';
    shown(out, row.category_text);
    out += " | ";
    out += labels.mount;
    out += ' ';
    shown(out, row.mount);
    out += " | ";
    out += labels.physical;
    out += ' ';
    out += row.physical.text;
    out += " | ";
    out += labels.logical;
    out += ' ';
    out += row.logical.text;
    out += '\n';
  }
}

// How an entry of a tree is named on its line.
enum class TreeNaming { by_path, by_name };

// One line per entry, indented two spaces per level below its root; with
// `by_name`, a line below a root shows the entry's name only, its parent
// being the line it is indented under.
void write_tree_row(std::string& out, const TreeRow& row, std::size_t level, TreeNaming naming) {
  // A root at level 0 starts at the margin, and a row at level 2 gets four spaces.
  out.append(2 * level, ' ');
  out += "- ";
  shown(out, naming == TreeNaming::by_name ? row.name : row.path);
  out += ": ";
  out += row.physical.text;
  out += " (";
  out += row.root_share;
  out += "%)";
  // An entry that is not a directory has no count of files to show, so its line ends after the
  // share.
  if (row.is_directory) {
    out += ", ";
    out += row.files_text;
  }
  out += '\n';
  // Prints as deep as the rows go; the depth limit was applied when they were built.
  for (const TreeRow& child : row.children) {
    write_tree_row(out, child, level + 1, naming);
  }
}

void write_tree(std::string& out, const ReportContent& content) {
  if (!content.tree) {
    return;
  }
  const TreeSection& section = *content.tree;
  write_section_header(out, section.title);
  shown(out, section.note);
  out += '\n';
  // The placeholder needs both lists empty: when there are only roots without bytes, the line
  // about them below is the section's content.
  if (section.roots.empty() && section.empty_roots.empty()) {
    out += "- ";
    shown(out, section.placeholder);
    out += '\n';
  }
  for (const TreeRow& root : section.roots) {
    write_tree_row(out, root, 0, TreeNaming::by_name);
  }
  if (!section.empty_roots.empty()) {
    out += "- ";
    out += section.empty_roots_text;
    out += '\n';
  }
}

// Per device: its parts with their shares of used, the reserved room, then
// the places outside the roots, the hidden mount points and the held files.
void write_gap(std::string& out, const ReportContent& content) {
  if (!content.gap) {
    return;
  }
  const GapSection& section = *content.gap;
  write_section_header(out, section.title);
  if (section.devices.empty()) {
    out += "- ";
    out += section.placeholder;
    out += '\n';
  }
  for (const GapDevice& device : section.devices) {
    shown(out, device.heading);
    out += '\n';
    for (const GapPartRow& part : device.parts) {
      out += "- ";
      out += part.label;
      out += ": ";
      // A note takes the place of the figures, so a part with one shows neither bytes nor share.
      if (part.note.empty()) {
        out += part.bytes.text;
        out += " (";
        out += part.used_share;
        out += "%)";
      } else {
        shown(out, part.note);
      }
      out += '\n';
    }
    // Written for each device, unlike the three lists after it, whose titles appear only when they
    // have entries.
    out += "- ";
    shown(out, device.reserved);
    out += '\n';
    if (!device.places.empty()) {
      out += device.places_title;
      out += ":\n";
      for (const TreeRow& place : device.places) {
        // Level 1 sets the places under their title, and their paths are shown because no parent
        // line above them supplies the rest.
        write_tree_row(out, place, 1, TreeNaming::by_path);
      }
    }
    if (!device.hidden.empty()) {
      out += device.hidden_title;
      out += ":\n";
      for (const GapHiddenRow& row : device.hidden) {
        out += "  - ";
        shown(out, row.path);
        out += ": ";
        out += row.physical.text;
        out += ", ";
        out += row.files_text;
        out += '\n';
      }
    }
    if (!device.open.empty()) {
      out += device.open_title;
      out += ":\n";
      for (const GapOpenRow& row : device.open) {
        out += "  - ";
        shown(out, row.path);
        out += ": ";
        out += row.physical.text;
        out += ", ";
        shown(out, row.held_by);
        out += "; ";
        shown(out, row.frees);
        out += '\n';
      }
    }
  }
}

void write_packages(std::string& out, const ReportContent& content) {
  if (!content.packages) {
    return;
  }
  write_section_header(out, content.packages->title);
  out += format_deb_attribution(content.packages->body);
}

void write_recommendations(std::string& out, const ReportContent& content) {
  if (!write_section_start(out, content.recommendations)) {
    return;
  }
  for (const RecommendationRow& row : content.recommendations.rows) {
    out += "- [";
    shown(out, row.level);
    out += "] ";
    shown(out, row.title);
    out += ": ";
    shown(out, row.message);
    out += '\n';
    if (row.evidence.empty()) {
      continue;
    }
    out += "  ";
    out += content.labels.evidence;
    out += ": ";
    // The separator is written before each item but the first, giving `total=4096, used=1536` with
    // no trailing comma.
    bool first = true;
    for (const EvidenceItem& item : row.evidence) {
      if (!first) {
        out += ", ";
      }
      first = false;
      shown(out, item.key);
      out += '=';
      shown(out, item.value);
    }
    out += '\n';
  }
}

}  // namespace

// Builds the content once, so that the writers agree on the same figures, then appends the
// sections in page order. Facts without packages leave out the package section, since its content
// is built only from gathered package lists.
std::string render_report(const ScanResult& result, ReportLanguage language, const HostFacts& facts,
                          std::size_t tree_depth) {
  const ReportContent content = build_report_content(result, language, facts, tree_depth);
  std::string out;
  write_header(out, content);
  write_answer(out, content);
  write_advice(out, content);
  write_partitions(out, content);
  write_categories(out, content);
  write_directories(out, content, content.top_dirs);
  write_directories(out, content, content.other_top_dirs);
  write_tree(out, content);
  write_gap(out, content);
  write_packages(out, content);
  write_recommendations(out, content);
  return out;
}

}  // namespace koru
