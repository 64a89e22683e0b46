#pragma once

#include <string>
#include <string_view>

namespace koru {

// `text` made safe as HTML character data and as a quoted attribute value:
// invalid UTF-8 becomes U+FFFD, the five markup characters & < > " ' become
// character references, C0 control characters and DEL become their visible
// Control Pictures (U+2400 to U+2421), C1 control characters become U+FFFD,
// and the characters that reorder or hide text (the bidirectional controls,
// the line and paragraph separators and the zero-width characters U+200B to
// U+200D, U+2060 and U+FEFF) become visible escapes such as "\u202e", so
// that nothing from a scanned machine can add markup or hide text.
std::string html_escape(std::string_view text);

// `text` as html_escape shows it, with the markup characters left as they
// are: what the page draws, for measuring before it is escaped.
std::string html_visible_text(std::string_view text);

}  // namespace koru
