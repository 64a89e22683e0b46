/*
 * Checks what ProgressEmitter does to an event on its way to the sink: it holds the percentage at
 * the highest value so far and fills in the elapsed time and a missing timestamp. The start time
 * is passed in, so no test has to sleep.
 */
#include "scanner/progress_emitter.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(ProgressEmitterTest, PercentNeverGoesDownAndTimeFieldsAreFilled) {
  std::vector<ProgressEvent> seen;
  // A start 1500 ms in the past makes 1500 a firm lower bound for elapsed_ms.
  ProgressEmitter emitter([&](ProgressEvent event) { seen.push_back(std::move(event)); },
                          steady_clock::now() - milliseconds(1500));
  for (double percent : {0.0, 5.0, 8.0, 10.0, 34.5, 10.0, 30.0, 80.0, 85.0, 100.0}) {
    ProgressEvent event;
    event.percent = percent;
    emitter.emit(event);
  }
  ProgressEvent stamped;
  stamped.timestamp = "kept as given";
  emitter.emit(stamped);

  // After 34.5 the lower 10.0 and 30.0 go out as 34.5. The stamped event sets no percentage and
  // goes out as 100.0.
  const std::vector<double> expected = {0.0,  5.0,  8.0,  10.0,  34.5, 34.5,
                                        34.5, 80.0, 85.0, 100.0, 100.0};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].percent, expected[i]) << i;
    EXPECT_GE(seen[i].elapsed_ms, 1500u);
    EXPECT_FALSE(seen[i].timestamp.empty());
  }
  EXPECT_EQ(seen.back().timestamp, "kept as given");
}

TEST(ProgressEmitterTest, WithoutSinkEventsAreDropped) {
  ProgressEmitter emitter(ProgressSink{}, steady_clock::now());
  ProgressEvent event;
  event.percent = 50.0;
  emitter.emit(event);  // must simply not crash
}

TEST(ProgressEmitterTest, ElapsedMillisecondsAreWholeAndNeverNegative) {
  const auto start = steady_clock::now();
  // 2999 microseconds are cut to 2 ms and not rounded to 3. An end before the start gives 0, where
  // an unsigned difference would wrap to a huge number.
  EXPECT_EQ(elapsed_ms_between(start, start + std::chrono::microseconds(2999)), 2u);
  EXPECT_EQ(elapsed_ms_between(start, start + std::chrono::seconds(3)), 3000u);
  EXPECT_EQ(elapsed_ms_between(start + std::chrono::seconds(1), start), 0u);
}

}  // namespace
}  // namespace koru
