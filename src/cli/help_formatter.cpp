#include "cli/help_formatter.h"

#include <sstream>
#include <vector>

namespace koru {
namespace {

// The number of characters of UTF-8 `text`: its bytes that do not continue a sequence.
std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

// The words of one line: runs between spaces, a bracketed group counting as
// one word with its spaces.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    const bool end = i == line.size();
    const char c = end ? ' ' : line[i];
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    }
    const bool breaks = c == ' ' && (depth == 0 || end);
    if (breaks) {
      if (start != std::string_view::npos) {
        words.push_back(line.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  return words;
}

void wrap_line(std::string_view line, std::size_t width, std::string& out) {
  // Leading spaces indent every piece of the line alike.
  const std::size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos) {
    return;
  }
  const std::string_view margin = line.substr(0, indent);
  std::size_t used = 0;
  bool first = true;
  for (const std::string_view word : words_of(line.substr(indent))) {
    const std::size_t length = columns(word);
    if (first) {
      out += margin;
      used = indent;
    } else if (used + 1 + length > width) {
      out += '\n';
      out += margin;
      used = indent;
    } else {
      out += ' ';
      ++used;
    }
    out += word;
    used += length;
    first = false;
  }
}

}  // namespace

std::string wrap_text(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    wrap_line(text.substr(start, end == std::string_view::npos ? end : end - start), width, out);
    if (end == std::string_view::npos) {
      return out;
    }
    out += '\n';
    start = end + 1;
  }
}

std::size_t HelpFormatter::description_width() const {
  // Too narrow a column would leave a word a line; the help then runs wider.
  constexpr std::size_t kNarrowest = 20;
  return m_width > column_width_ + kNarrowest ? m_width - column_width_ : kNarrowest;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
  return wrap_text(CLI::Formatter::make_option_desc(option), description_width());
}

std::string HelpFormatter::make_subcommand(const CLI::App* subcommand) const {
  std::stringstream out;
  CLI::detail::format_help(out, subcommand->get_display_name(true),
                           wrap_text(subcommand->get_description(), description_width()),
                           column_width_);
  return out.str();
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  return wrap_text(CLI::Formatter::make_description(app), m_width);
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
  return wrap_text(CLI::Formatter::make_footer(app), m_width);
}

}  // namespace koru
