#include "report/treemap_svg.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "report/html_escape.h"
#include "report/quantity.h"
#include "report/treemap_layout.h"

namespace koru {
namespace {

// The picture's own units; the page scales it to its width and no wider
// than 1.4 times this (the style's max-width), and a narrow screen of 380
// pixels still draws it at its own size, so an 11-unit label stays at least
// 11 pixels.
constexpr double kWidth = 340;
constexpr double kHeight = 240;
// A directory with children shows its label in a band above them.
constexpr double kBand = 15;
constexpr double kPadding = 2;
constexpr double kFontSize = 11;
constexpr double kLineHeight = 13;
// Directory colours go from light to dark with depth; deeper than this all
// look alike.
constexpr std::size_t kDepthClasses = 6;

std::string number(double value) {
  return format_fixed(value, 1);
}

// The width a code point starting with `lead` takes, in font sizes: Latin
// and other alphabets about 0.6, CJK and the like a whole one.
double glyph_width(unsigned char lead) {
  if (lead < 0x80) {
    return 0.6;
  }
  return lead < 0xE0 ? 0.65 : 1.0;
}

// The width `text` takes, in font sizes.
double text_width(std::string_view text) {
  double used = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) {
      used += glyph_width(byte);
    }
  }
  return used;
}

// `text` as it fits `width` units: whole, cut at a character with "…" at
// the end, or empty when not even two characters would fit.
std::string fitted(std::string_view text, double width) {
  constexpr double kEllipsisWidth = 1.0;
  const double room = width / kFontSize;
  double used = 0;
  std::size_t cut = 0;    // bytes that fit together with an ellipsis
  std::size_t shown = 0;  // characters within that cut
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
      ++next;
    }
    used += glyph_width(lead);
    if (used > room) {
      break;
    }
    if (used + kEllipsisWidth <= room) {
      cut = next;
      ++shown;
    }
    i = next;
  }
  if (i == text.size()) {
    return std::string(text);
  }
  if (shown < 2) {
    return {};
  }
  return std::string(text.substr(0, cut)) + "\u2026";
}

class Treemap {
 public:
  explicit Treemap(ReportLanguage language) : m_language(language) {}

  std::string render(std::span<const TreeRow> roots, std::string_view title) {
    m_out += "<svg class=\"treemap\" viewBox=\"0 0 ";
    m_out += number(kWidth);
    m_out += ' ';
    m_out += number(kHeight);
    m_out += "\" width=\"100%\" role=\"img\"><title>";
    m_out += html_escape(title);
    m_out += "</title>";
    std::vector<std::uint64_t> weights;
    std::uint64_t whole = 0;
    for (const TreeRow& root : roots) {
      weights.push_back(root.physical.bytes);
      whole = whole + root.physical.bytes < whole ? UINT64_MAX : whole + root.physical.bytes;
    }
    const std::vector<TreemapRect> rects =
        squarify(TreemapRect{0, 0, kWidth, kHeight}, weights, whole);
    for (std::size_t i = 0; i < roots.size(); ++i) {
      node(roots[i], rects[i], 0);
    }
    m_out += "</svg>\n";
    return std::move(m_out);
  }

 private:
  void node(const TreeRow& row, const TreemapRect& area, std::size_t depth) {
    if (area.width < 1 || area.height < 1) {
      return;
    }
    m_out += "<rect class=\"";
    m_out += row.is_directory ? "tm-d" + std::to_string(std::min(depth, kDepthClasses - 1))
                              : std::string("tm-file");
    m_out += "\" x=\"";
    m_out += number(area.x);
    m_out += "\" y=\"";
    m_out += number(area.y);
    m_out += "\" width=\"";
    m_out += number(area.width);
    m_out += "\" height=\"";
    m_out += number(area.height);
    m_out += "\"><title>";
    m_out += html_escape(row.path + ": " + byte_count_words(row.physical.bytes, m_language));
    m_out += "</title></rect>";

    const double room = area.width - 2 * kPadding - 2;
    const bool has_band = !row.children.empty() && area.height >= kBand + 2 * kPadding + 4 &&
                          area.width >= 2 * kPadding + 4;
    if (row.children.empty() || has_band) {
      // Fitted as drawn, escapes included. A name may be cut; a size is
      // shown whole or not at all, since a cut number reads as another one.
      const std::string name = html_visible_text(row.name);
      const std::string with_size = name + " " + row.physical.text;
      const bool size_fits = text_width(row.physical.text) * kFontSize <= room;
      if (area.height >= kLineHeight) {
        if (has_band && text_width(with_size) * kFontSize <= room) {
          label(with_size, name.size() + 1, area.x + kPadding + 1, area.y + kLineHeight - 2);
        } else {
          const std::string shown = fitted(name, room);
          label(shown, shown.size(), area.x + kPadding + 1, area.y + kLineHeight - 2);
        }
      }
      if (!has_band && size_fits && area.height >= 2 * kLineHeight + 2) {
        label(row.physical.text, row.physical.text.size(), area.x + kPadding + 1,
              area.y + 2 * kLineHeight - 1);
      }
    }

    if (row.children.empty()) {
      return;
    }
    const double top = has_band ? kBand : kPadding;
    const TreemapRect inner{area.x + kPadding, area.y + top, area.width - 2 * kPadding,
                            area.height - top - kPadding};
    if (inner.width < 1 || inner.height < 1) {
      return;
    }
    std::vector<std::uint64_t> weights;
    weights.reserve(row.children.size());
    for (const TreeRow& child : row.children) {
      weights.push_back(child.physical.bytes);
    }
    const std::vector<TreemapRect> rects = squarify(inner, weights, row.physical.bytes);
    for (std::size_t i = 0; i < row.children.size(); ++i) {
      node(row.children[i], rects[i], depth + 1);
    }
  }

  // A label whose text from `figure` on is a figure. The text and the figure
  // are isolated from each other (in the style), so that no name can reorder
  // the figure beside it.
  void label(std::string_view text, std::size_t figure, double x, double y) {
    if (text.empty()) {
      return;
    }
    m_out += "<text x=\"";
    m_out += number(x);
    m_out += "\" y=\"";
    m_out += number(y);
    m_out += "\">";
    m_out += html_escape(text.substr(0, figure));
    if (figure < text.size()) {
      m_out += "<tspan>";
      m_out += html_escape(text.substr(figure));
      m_out += "</tspan>";
    }
    m_out += "</text>";
  }

  ReportLanguage m_language;
  std::string m_out;
};

}  // namespace

std::string render_treemap_svg(const TreeRow& root, ReportLanguage language) {
  return Treemap(language).render(std::span<const TreeRow>(&root, 1), root.path);
}

std::string render_treemap_svg(std::span<const TreeRow> roots, std::string_view title,
                               ReportLanguage language) {
  return Treemap(language).render(roots, title);
}

}  // namespace koru
