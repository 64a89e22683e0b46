/*
 * Builds the walk's progress line from localized words, the root made showable by safe_text, and
 * the count, as in "walking /srv: 1 file".
 */
#include "browse/browser_labels.h"

#include "browse/display_text.h"

namespace koru {

std::string walk_progress_line(ReportLanguage language, std::uint64_t files,
                               std::string_view root) {
  std::string line(kBrowserWords.walking.in(language));
  line += text_utf8(safe_text(root));
  line += kBrowserWords.walking_colon.in(language);
  line += std::to_string(files);
  line += (files == 1 ? kBrowserWords.walked_file : kBrowserWords.walked_files).in(language);
  return line;
}

}  // namespace koru
