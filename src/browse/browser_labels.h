#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/report_language.h"

namespace koru {

// The words of the browser in one language.
struct BrowserLabels {
  std::string_view size;
  std::string_view share;
  std::string_view files;
  std::string_view category;
  std::string_view name;
  std::string_view physical;
  std::string_view logical;
  std::string_view physical_size;
  std::string_view logical_size;
  std::string_view sort_size;
  std::string_view sort_name;
  std::string_view sort_count;
  std::string_view sorted_by;
  std::string_view total;
  std::string_view files_unit;
  std::string_view key_hint;
  std::string_view empty_directory;
  std::string_view read_error;
  std::string_view guarded;
  std::string_view too_small;
  std::string_view details_title;
  std::string_view path;
  std::string_view type;
  std::string_view directory;
  std::string_view regular_file;
  std::string_view other_file;
  std::string_view mount;
  std::string_view device;
  std::string_view links;
  std::string_view counted_here;
  std::string_view counted_at;
  std::string_view counted_nowhere;
  std::string_view other_filesystem;
  std::string_view excluded;
  std::string_view close_hint;
  std::string_view help_title;
  std::array<std::string_view, 26> help_lines;
  std::string_view file_unit;  // files_unit after a count of one
  std::string_view separator;  // between the parts of the footer
  std::string_view more;       // the mark of a view that scrolls
  std::string_view no_bytes;   // the size of an entry that holds none of its own
  std::string_view search_prompt;
  std::string_view no_match;
  std::string_view dot_hidden;
  std::string_view incomplete;      // "incomplete:", then the count and
  std::string_view unreadable_one;  // ... of one directory
  std::string_view unreadable_many;
  std::string_view refreshing;      // while the directory is walked again
  std::string_view refresh_failed;  // then the reason
  std::string_view no_refresh;      // a tree read from an export file
  std::string_view modified;        // the column and the details' label
  std::string_view sort_mtime;
  std::string_view newest_below;               // after a directory's time in the details
  std::string_view physical_with_directories;  // the size kind of d, in the footer
  std::string_view with_directories;           // the details' label of that size
};

// The browser's words in `language`.
const BrowserLabels& browser_labels(ReportLanguage language);

// The progress line shown while the walk for the browser runs: the root
// being walked (as the terminal may show it) and the regular files met.
std::string walk_progress_line(ReportLanguage language, std::uint64_t files, std::string_view root);

}  // namespace koru
