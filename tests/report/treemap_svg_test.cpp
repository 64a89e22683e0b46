#include "report/treemap_svg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "report/quantity.h"

namespace koru {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The size text comes from format_bytes, so labels say "600 B" while titles spell out the count
// with the unit word given to the renderer.
TreeRow row(bool is_directory, std::string path, std::string name, std::uint64_t bytes,
            std::vector<TreeRow> children = {}) {
  return TreeRow{
      is_directory, std::move(path),    std::move(name), {bytes, format_bytes(bytes)}, "", 0,
      "",           std::move(children)};
}

struct Drawn {
  std::string title;
  double x, y, width, height;
};

std::vector<Drawn> rectangles(const std::string& svg) {
  // Tied to the attribute order and to a title directly inside each rectangle. If the markup
  // changes, boxes silently drop out of the result, which is why the nesting test checks their
  // number first. The title group stops at a raw angle bracket.
  static const std::regex rect(
      "<rect class=\"tm-[a-z0-9]+\" x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\" "
      "height=\"([0-9.]+)\"><title>([^<]*)</title></rect>");
  std::vector<Drawn> out;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator();
       ++it) {
    out.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                   std::stod((*it)[4])});
  }
  return out;
}

// The pointer refers into the given vector and is valid no longer than it. Calls that pass a
// temporary may therefore only compare the result with null.
const Drawn* find(const std::vector<Drawn>& drawn, const std::string& title) {
  for (const Drawn& d : drawn) {
    if (d.title == title) {
      return &d;
    }
  }
  return nullptr;
}

// Position and size are each rounded to one decimal, up to 0.05 off, so a far edge can shift by
// 0.1; the slack covers that. The near edges need none, because rounding does not reverse their
// order.
bool inside(const Drawn& inner, const Drawn& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width + 0.11 &&
         inner.y + inner.height <= outer.y + outer.height + 0.11;
}

TEST(TreemapSvg, ChildrenNestInsideTheirParentInProportion) {
  const TreeRow root =
      row(true, "/home", "/home", 1000,
          {row(true, "/home/li", "li", 600,
               {row(false, "/home/li/a.iso", "a.iso", 300), row(true, "/home/li/x", "x", 100)}),
           row(true, "/home/zh", "zh", 200)});
  const std::string svg = render_treemap_svg(root, ReportLanguage::english);
  EXPECT_TRUE(svg.starts_with("<svg class=\"treemap\" viewBox=\"0 0 340.0 240.0\""));
  const std::vector<Drawn> drawn = rectangles(svg);
  ASSERT_EQ(drawn.size(), 5u);
  const Drawn* home = find(drawn, "/home: 1000 bytes");
  const Drawn* li = find(drawn, "/home/li: 600 bytes");
  const Drawn* iso = find(drawn, "/home/li/a.iso: 300 bytes");
  const Drawn* x = find(drawn, "/home/li/x: 100 bytes");
  const Drawn* zh = find(drawn, "/home/zh: 200 bytes");
  ASSERT_TRUE(home && li && iso && x && zh);
  EXPECT_EQ(home->width * home->height, 340.0 * 240.0);
  EXPECT_TRUE(inside(*li, *home) && inside(*zh, *home) && inside(*iso, *li) && inside(*x, *li));
  // Siblings share their parent's inner area by their bytes (coordinates
  // carry one decimal).
  EXPECT_NEAR(li->width * li->height / (zh->width * zh->height), 3.0, 0.05);
  EXPECT_NEAR(iso->width * iso->height / (x->width * x->height), 3.0, 0.05);
  EXPECT_THAT(svg, HasSubstr("<rect class=\"tm-file\""));
  EXPECT_THAT(svg, HasSubstr("<rect class=\"tm-d2\""));
  EXPECT_THAT(svg, HasSubstr(">li <tspan>600 B</tspan></text>"));
  EXPECT_THAT(svg, HasSubstr(">a.iso</text>"));
}

TEST(TreemapSvg, LabelsOnlyWhereTheyFit) {
  // A name far wider than its rectangle is cut with an ellipsis; a sliver
  // gets no label, and one under a unit wide is not drawn at all.
  const TreeRow root = row(true, "/r", "/r", 1000000,
                           {row(true, "/r/big", std::string(200, 'n'), 990000),
                            row(true, "/r/thin", "thin", 9999), row(true, "/r/gone", "gone", 1)});
  const std::string svg = render_treemap_svg(root, ReportLanguage::english);
  EXPECT_THAT(svg, HasSubstr("nnnn\u2026</text>"));
  EXPECT_THAT(svg, Not(HasSubstr(std::string(200, 'n'))));
  EXPECT_THAT(svg, Not(HasSubstr(">thin</text>")));
  EXPECT_NE(find(rectangles(svg), "/r/thin: 9999 bytes"), nullptr);
  EXPECT_EQ(find(rectangles(svg), "/r/gone: 1 byte"), nullptr);
  // Wide characters take more room than Latin ones and are never split.
  const TreeRow chinese =
      row(true, "/r", "/r", 10,
          {row(true, "/r/文档", std::string(60, 'x'), 1), row(true, "/r/x",
                                                              "文档文档文档文档文档文档文档"
                                                              "文档文档文档文档文档",
                                                              9)});
  const std::string wide = render_treemap_svg(chinese, ReportLanguage::chinese);
  EXPECT_THAT(wide, HasSubstr("\u2026</text>"));
  EXPECT_THAT(wide, HasSubstr("字节</title>"));
}

// Text elements that hold exactly `text`.
std::size_t labels(const std::string& svg, const std::string& text) {
  const std::string element = "\">" + text + "</text>";
  std::size_t found = 0;
  for (std::size_t at = svg.find(element); at != std::string::npos;
       at = svg.find(element, at + 1)) {
    ++found;
  }
  return found;
}

TEST(TreemapSvg, SizesAreShownWholeOrNotAtAll) {
  // Each case: a file's name and the width its rectangle gets; its size is
  // 123.45 MiB, which must never be cut.
  const struct {
    std::uint64_t share;  // of 1000, next to a sibling with the rest
    int size_shown;       // 1 or 0; -1 when either is right, but never cut
  } cases[] = {{1000, 1}, {400, 1}, {200, -1}, {120, -1}, {60, 0}, {20, 0}};
  const std::uint64_t size = 129446707;  // 123.45 MiB
  for (const auto& c : cases) {
    const std::uint64_t whole = size * 1000 / c.share;
    std::vector<TreeRow> children = {row(false, "/r/f", "f", size)};
    if (whole > size) {
      children.push_back(row(false, "/r/g", "g", whole - size));
    }
    const std::string svg =
        render_treemap_svg(row(true, "/r", "/r", whole, children), ReportLanguage::english);
    const std::string figure = format_bytes(size);
    if (c.size_shown >= 0) {
      EXPECT_EQ(labels(svg, figure), static_cast<std::size_t>(c.size_shown)) << c.share << svg;
    }
    // No label holds part of a number: digits are followed by a unit or a
    // whole figure, never by an ellipsis.
    EXPECT_FALSE(std::regex_search(svg, std::regex("[0-9.]…<"))) << c.share;
  }
  // A directory's band shows its name with its size when both fit, else the
  // name alone.
  const std::string band =
      render_treemap_svg(row(true, "/r", "/r", 100,
                             {row(true, "/r/" + std::string(60, 'd'), std::string(60, 'd'), 100,
                                  {row(false, "/r/x/f", "f", 50)})}),
                         ReportLanguage::english);
  EXPECT_THAT(band, HasSubstr(">/r <tspan>100 B</tspan></text>"));
  EXPECT_THAT(band, HasSubstr(std::string(20, 'd')));
  EXPECT_THAT(band, HasSubstr("d\u2026</text>"));
  EXPECT_THAT(band, Not(HasSubstr("d <tspan>")));
}

TEST(TreemapSvg, RootsShareOnePictureByTheirBytes) {
  // A root of 4 KiB beside one of 6 GiB gets no visible room; roots of 3
  // and 1 parts get three quarters and a quarter of the picture.
  const std::vector<TreeRow> lopsided = {row(true, "/big", "/big", 6ULL << 30),
                                         row(true, "/tiny", "/tiny", 4096)};
  const std::string one = render_treemap_svg(lopsided, "all roots", ReportLanguage::english);
  EXPECT_THAT(one, HasSubstr("<title>all roots</title>"));
  EXPECT_NE(find(rectangles(one), "/big: 6442450944 bytes"), nullptr);
  EXPECT_EQ(find(rectangles(one), "/tiny: 4096 bytes"), nullptr);
  const std::vector<TreeRow> shared = {row(true, "/a", "/a", 300), row(true, "/b", "/b", 100)};
  const std::vector<Drawn> drawn =
      rectangles(render_treemap_svg(shared, "all roots", ReportLanguage::english));
  const Drawn* a = find(drawn, "/a: 300 bytes");
  const Drawn* b = find(drawn, "/b: 100 bytes");
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(a->width * a->height, 0.75 * 340 * 240, 100);
  EXPECT_NEAR(b->width * b->height, 0.25 * 340 * 240, 100);
}

TEST(TreemapSvg, OneByteIsSingular) {
  const std::string svg = render_treemap_svg(row(true, "/r", "/r", 1), ReportLanguage::english);
  EXPECT_NE(find(rectangles(svg), "/r: 1 byte"), nullptr) << svg;
}

TEST(TreemapSvg, EverythingFromTheDocumentIsEscaped) {
  const TreeRow root = row(true, "/h/<img src=x>", "<img src=x>", 100,
                           {row(false, "/h/<img src=x>/\"><script>", "\"><script>", 60),
                            row(true, "/h/<img src=x>/bad\xFF", "bad\xFF", 30)});
  const std::string svg = render_treemap_svg(root, ReportLanguage::english);
  for (const char* forbidden : {"<img", "<script", "\xFF"}) {
    EXPECT_THAT(svg, Not(HasSubstr(forbidden))) << forbidden;
  }
  EXPECT_THAT(svg, HasSubstr("/h/&lt;img src=x&gt;/&quot;&gt;&lt;script&gt;: 60 bytes"));
  EXPECT_THAT(svg, HasSubstr("bad\uFFFD"));
}

TEST(TreemapSvg, NamesFitAsTheyAreDrawnWithTheirEscapes) {
  // Twenty overrides would fit as twenty characters; drawn as "\u202e" each
  // they do not, and are cut like any long name.
  std::string overrides;
  for (int i = 0; i < 20; ++i) {
    overrides += "\u202e";
  }
  const TreeRow root = row(true, "/r", "/r", 100, {row(false, "/r/o", overrides, 60)});
  const std::string svg = render_treemap_svg(root, ReportLanguage::english);
  EXPECT_THAT(svg, HasSubstr(">\\u202e\\u202e"));
  EXPECT_THAT(svg, HasSubstr("\u2026</text>"));
  EXPECT_THAT(svg, Not(HasSubstr("\u202e")));
}

}  // namespace
}  // namespace koru
