/*
 * Checks that format_progress_line turns a ProgressEvent and a clock time into exactly one line of
 * text. The event helper builds the inputs for both tests: a table of ordinary events with their
 * full expected lines, and a loop that places hostile names in the message. Lines are compared
 * whole, so padding, rounding and the closing line feed all count.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/hostile_names.h"

namespace koru {
namespace {

// Fills path and timestamp with fixed text that no expected line contains, so a formatter that
// began to print either one would fail the exact comparisons. The clock in the line comes from the
// separate hour, minute and second arguments.
ProgressEvent event(std::string stage, std::string message, std::uint64_t done, std::int64_t total,
                    double percent, std::uint64_t elapsed_ms) {
  ProgressEvent result;
  result.stage = std::move(stage);
  result.message = std::move(message);
  result.path = "/not/shown";
  result.timestamp = "2025-03-01T10:20:30+08:00";
  result.done = done;
  result.total = total;
  result.percent = percent;
  result.elapsed_ms = elapsed_ms;
  return result;
}

TEST(FormatProgressLine, FormatsBothLineForms) {
  struct Case {
    ProgressEvent event;
    int hours, minutes, seconds;
    std::string expected;
  };
  // A total above zero prints done/total; otherwise the count is printed as files:N. Percent is
  // rounded to one decimal, so 23.456 gives 23.5, while elapsed time is cut to whole seconds, so
  // 999 ms gives 0s and 61999 ms gives 61s. Stages are padded to fourteen characters but never
  // cut: scan_root_start has fifteen and pushes the message one column right.
  const std::vector<Case> cases = {
      {event("init", "initializing scanner", 0, 0, 0.0, 3), 9, 5, 20,
       "[09:05:20] init           initializing scanner (files:0 0.0% elapsed:0s)\n"},
      {event("scan_roots", "scanning roots", 0, 9, 8.0, 40), 9, 5, 20,
       "[09:05:20] scan_roots     scanning roots (0/9 8.0% elapsed:0s)\n"},
      {event("scan_root_start", "starting root scan", 0, 9, 10.0, 1500), 9, 5, 20,
       "[09:05:20] scan_root_start starting root scan (0/9 10.0% elapsed:1s)\n"},
      {event("scan_files", "scanning files", 4000, 0, 23.456, 13250), 9, 5, 20,
       "[09:05:20] scan_files     scanning files (files:4000 23.5% elapsed:13s)\n"},
      // A negative total takes the files form too.
      {event("classify", "materializing category summaries", 7, -1, 85.0, 999), 23, 59, 59,
       "[23:59:59] classify       materializing category summaries (files:7 85.0% elapsed:0s)\n"},
      {event("done", "scan done", 12, 0, 100.0, 1000), 0, 0, 0,
       "[00:00:00] done           scan done (files:12 100.0% elapsed:1s)\n"},
      // A stage of exactly fourteen characters gets no padding.
      {event("scan_root_done", "root scan done", 9, 9, 84.96, 61999), 12, 0, 9,
       "[12:00:09] scan_root_done root scan done (9/9 85.0% elapsed:61s)\n"},
      {event("scan_files", "scanning files", 18446744073709551615ull, 0, 0.04, 0), 1, 2, 3,
       "[01:02:03] scan_files     scanning files (files:18446744073709551615 0.0% elapsed:0s)\n"},
      {event("scan_root_start", "starting root scan", 3, 9223372036854775807ll, 99.95, 5000), 1, 2,
       3,
       "[01:02:03] scan_root_start starting root scan (3/9223372036854775807 100.0% "
       "elapsed:5s)\n"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(format_progress_line(test.event, test.hours, test.minutes, test.seconds),
              test.expected);
  }
}

}  // namespace
}  // namespace koru

namespace koru {
namespace {

TEST(FormatProgressLine, MessagesReachTheTerminalOnlyAsEscapes) {
  for (const koru::testing::HostileName& name : koru::testing::hostile_names_with_cjk()) {
    // Only the message carries the raw bytes; the expected line has the name's shown form in the
    // same place, with everything around it unchanged.
    const std::string line = format_progress_line(
        event("scan_root_start", "starting " + std::string(name.bytes), 0, 9, 10.0, 0), 1, 2, 3);
    EXPECT_EQ(line, "[01:02:03] scan_root_start starting " + std::string(name.shown) +
                        " (0/9 10.0% elapsed:0s)\n");
    // This looks at the finished line on its own, so it does not depend on the shown form in the
    // table being right.
    EXPECT_EQ(koru::testing::terminal_output_problem(line), "");
  }
}

}  // namespace
}  // namespace koru
