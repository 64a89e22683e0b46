#pragma once

#include <string>
#include <string_view>

namespace koru {

// `text` made safe as HTML character data and as a quoted attribute value:
// invalid UTF-8 becomes U+FFFD, the five markup characters & < > " ' become
// character references, C0 control characters and DEL become their visible
// Control Pictures (U+2400 to U+2421), and C1 control characters become
// U+FFFD, so that nothing from a scanned machine can add markup or hide text.
std::string html_escape(std::string_view text);

}  // namespace koru
