#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace koru {

// `text` with every line longer than `width` columns (UTF-8 characters)
// broken at spaces. Line feeds already in `text` are kept; a bracketed group
// such as "[env: TOP]" is never split; a word longer than `width` stands on a
// line of its own rather than being cut.
std::string wrap_text(std::string_view text, std::size_t width);

// CLI11's help formatter with every description and footer wrapped so that
// no help line runs past `width` columns. The layout otherwise stays CLI11's.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::size_t width) : m_width(width) {}

  std::string make_option_desc(const CLI::Option* option) const override;
  std::string make_subcommand(const CLI::App* subcommand) const override;
  std::string make_description(const CLI::App* app) const override;
  std::string make_footer(const CLI::App* app) const override;

 private:
  // The width left for a description that starts at the description column.
  std::size_t description_width() const;

  std::size_t m_width;
};

}  // namespace koru
