#include "report/html_style.h"

namespace koru {
namespace {

// Colours follow the fixed category order; each fill stands out from the
// track by at least 3:1 (the contrast asked of graphics), and no mark relies
// on colour alone. Levels and the critical look use colours of their own.
// Backgrounds are printed too, since the bars and cards carry meaning. Every
// text may break anywhere, so a long path wraps on a narrow screen and in
// print instead of running out of the page.
constexpr std::string_view kStyle = R"CSS(
:root{--ink:#1d2330;--muted:#556070;--line:#d5dbe5;--track:#e6eaf0;--fill:#3f6fd1;--high:#c62828;
--safe:#2e7d32;--confirm:#a86400;--deny:#c62828}
*{box-sizing:border-box}
html{-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{margin:0 auto;max-width:62rem;padding:1.25rem;color:var(--ink);background:#fff;
font:15px/1.45 system-ui,-apple-system,"Segoe UI","Noto Sans","Noto Sans CJK SC","PingFang SC",
"Microsoft YaHei",sans-serif;overflow-wrap:anywhere}
h1{font-size:1.45rem;margin:0 0 .4rem}
h2{font-size:1.1rem;margin:1.5rem 0 .5rem;padding-bottom:.2rem;border-bottom:2px solid var(--line)}
h3{font-size:1rem;margin:0}
ul.facts,ul.lines{margin:0;padding:0;list-style:none}
ul.facts{display:flex;flex-wrap:wrap;gap:.1rem 1.5rem;color:var(--muted)}
ul.facts b{color:var(--ink);font-weight:600;unicode-bidi:isolate}
ul.lines li{margin:.1rem 0}
.placeholder{color:var(--muted);font-style:italic}
.path,.mono{font-family:ui-monospace,"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace;
font-size:.92em;word-break:break-all;unicode-bidi:isolate}
.verdict{margin:0 0 1.25rem;padding:.8rem 1rem;border:1px solid var(--line);border-radius:8px;
background:#f7f8fa;break-inside:avoid}
.verdict dl{margin:.3rem 0 0}
.answer{display:flex;flex-wrap:wrap;gap:0 1rem;padding:.2rem 0 .2rem .5rem;
border-left:4px solid transparent}
.answer dt{flex:0 0 10rem;color:var(--muted)}
.answer dd{flex:1 1 16rem;min-width:0;margin:0}
.answer .level{margin-right:.3rem}
.row{display:flex;flex-wrap:wrap;align-items:baseline;gap:0 .5rem;margin:.6rem 0;
break-inside:avoid}
.row>.label{order:1;flex:1 1 12rem;min-width:0}
.row>.size{order:2;margin-left:auto}
.row>svg.bar{order:3;flex:0 0 100%}
.row>.figs{order:4;min-width:0}
.row.cat{margin:.15rem 0}
.size{text-align:right;font-variant-numeric:tabular-nums}
.head{display:flex;flex-wrap:wrap;gap:0 .5rem;align-items:baseline}
.name{font-weight:600;unicode-bidi:isolate}
.rank{color:var(--muted);font-variant-numeric:tabular-nums}
.figs{color:var(--muted);font-size:.9em}
.q{white-space:nowrap;font-variant-numeric:tabular-nums}
svg.bar{display:block;width:100%;height:14px;margin:.15rem 0}
svg.stack{display:block;width:100%;height:30px;margin:.2rem 0 .6rem}
.track{fill:var(--track)}
.fill{fill:var(--fill)}
.limit{stroke:var(--ink);stroke-width:2;stroke-dasharray:3 2}
.part.high{border-left:4px solid var(--high);padding-left:.5rem}
.part.high .name,.part.high .share{color:var(--high)}
.part.high .fill{fill:var(--high)}
.warn{color:var(--high)}
svg.swatch{width:.8em;height:.8em;vertical-align:-.05em;margin-right:.35em}
.c0{fill:#3f6fd1}.c1{fill:#1d9080}.c2{fill:#b87119}.c3{fill:#8e5cc7}.c4{fill:#d04f7c}
.c5{fill:#519028}.c6{fill:#758196}
.card{border:1px solid var(--line);border-left:6px solid var(--muted);border-radius:6px;
padding:.6rem .8rem;margin:.6rem 0;break-inside:avoid;background:#f7f8fa}
.card p{margin:.3rem 0}
.level{display:inline-block;padding:0 .5rem;border-radius:999px;color:#fff;background:var(--muted);
font-size:.85em;font-weight:600}
.level-safe{border-left-color:var(--safe);background:#eef7ee}
.level-safe .level{background:var(--safe)}
.level-confirm{border-left-color:var(--confirm);background:#fdf5e8}
.level-confirm .level{background:var(--confirm)}
.level-deny{border-left-color:var(--deny);background:#fcecec}
.level-deny .level{background:var(--deny)}
.evidence{font-size:.9em;color:var(--muted)}
footer{margin-top:2rem;padding-top:.5rem;border-top:2px solid var(--line);font-size:.9em}
@media (max-width:40rem){body{padding:.7rem;font-size:14px}h1{font-size:1.25rem}
.verdict{padding:.6rem .7rem}}
@media print{body{max-width:none;padding:0;font-size:10.5pt}h2{break-after:avoid}
.card,.row{break-inside:avoid}}
)CSS";

// Added to the style only for a document with a tree, so that the page of a
// document without one stays as it was. Directories darken with depth;
// large files stand out in a colour of their own.
constexpr std::string_view kTreeStyle = R"CSS(
ul.tree{margin:.2rem 0 .8rem;padding-left:0;list-style:none}
ul.tree ul{margin:0;padding-left:1.1rem;list-style:none;border-left:1px solid var(--line)}
ul.tree li{margin:.1rem 0}
.note{color:var(--muted);font-size:.9em;margin:.2rem 0 .5rem}
svg.treemap{display:block;width:100%;max-width:44rem;height:auto;margin:.4rem 0;font-size:11px}
svg.treemap rect{stroke:#fff;stroke-width:1}
svg.treemap text{fill:var(--ink);pointer-events:none;unicode-bidi:isolate}
svg.treemap tspan{unicode-bidi:isolate}
.tm-d0{fill:#eef2fa}.tm-d1{fill:#d3dff5}.tm-d2{fill:#b8cbef}.tm-d3{fill:#9db7e9}
.tm-d4{fill:#82a3e3}.tm-d5{fill:#6a91dd}.tm-file{fill:#f3c892}
)CSS";

// Added only for a document with a tree. The treemap keeps its labels at
// their size: its picture is drawn no wider than 1.4 times its own units, in
// a font whose widths the fitting knows. In print no heading or note ends a
// page, and a root's list may run on to the next one.
constexpr std::string_view kTreemapStyle = R"CSS(svg.treemap{max-width:476px}
svg.treemap text{font-family:"DejaVu Sans Mono","Liberation Mono",ui-monospace,monospace}
@media print{h2,h3,h4,.note{break-after:avoid}.row.tree-root{break-inside:auto}
svg.treemap{break-inside:avoid}}
)CSS";

// The gap's section: one block per device, its parts as a plain list.
constexpr std::string_view kGapStyle = R"CSS(.gap-device{margin:.6rem 0 1rem;break-inside:avoid}
.gap-device h3{margin:.3rem 0}
.gap-device h4{font-size:.95rem;margin:.6rem 0 .2rem}
ul.gap-parts{margin:.2rem 0;padding-left:1.2rem}
)CSS";

// Added only for a document with an answer (a tree or gap_explained).
constexpr std::string_view kAnswerStyle = R"CSS(
ol.places,ul.steps,ul.advice{margin:.1rem 0;padding-left:1.2rem}
ol.places li,ul.steps li{margin:.05rem 0}
ul.advice{list-style:none;padding-left:0}
ul.advice li{border-left:6px solid var(--muted);padding:.3rem .6rem;margin:.4rem 0;
break-inside:avoid;background:#f7f8fa;border-radius:4px}
ul.advice li.level-safe{border-left-color:var(--safe)}
ul.advice li.level-confirm{border-left-color:var(--confirm)}
ul.advice code{font-family:ui-monospace,"DejaVu Sans Mono",monospace;font-size:.9em;
white-space:pre-wrap;word-break:break-all}
.verdict h2{font-size:.95rem;margin:.3rem 0 0;padding:0;border:0;color:var(--muted)}
@media (max-width:40rem){.answer dt{flex-basis:100%;font-size:.85em}
ol.places,ul.steps{font-size:.9em;padding-left:1rem;line-height:1.3}}
)CSS";

}  // namespace

std::string html_style(const ReportContent& content) {
  std::string style(kStyle);
  if (content.tree || content.gap) {
    style += kTreeStyle;
  }
  if (content.tree) {
    style += kTreemapStyle;
  }
  if (content.gap) {
    style += kGapStyle;
  }
  if (content.answer) {
    style += kAnswerStyle;
  }
  return style;
}

}  // namespace koru
