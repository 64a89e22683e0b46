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

const Drawn* find(const std::vector<Drawn>& drawn, const std::string& title) {
  for (const Drawn& d : drawn) {
    if (d.title == title) {
      return &d;
    }
  }
  return nullptr;
}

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
  EXPECT_TRUE(svg.starts_with("<svg class=\"treemap\" viewBox=\"0 0 480.0 320.0\""));
  const std::vector<Drawn> drawn = rectangles(svg);
  ASSERT_EQ(drawn.size(), 5u);
  const Drawn* home = find(drawn, "/home: 1000 bytes");
  const Drawn* li = find(drawn, "/home/li: 600 bytes");
  const Drawn* iso = find(drawn, "/home/li/a.iso: 300 bytes");
  const Drawn* x = find(drawn, "/home/li/x: 100 bytes");
  const Drawn* zh = find(drawn, "/home/zh: 200 bytes");
  ASSERT_TRUE(home && li && iso && x && zh);
  EXPECT_EQ(home->width * home->height, 480.0 * 320.0);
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
