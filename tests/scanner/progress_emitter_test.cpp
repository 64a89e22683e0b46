/*
 * Checks what ProgressEmitter does to an event on its way to the sink: it holds the percentage at
 * the highest value so far, fills in the elapsed time and adds a timestamp where none is given.
 * The first test runs on the real clock and can only check lower bounds; the later ones pass in a
 * FakeClock, which gives exact times and shows how often the clocks are read.
 */
#include "scanner/progress_emitter.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace koru {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(ProgressEmitterTest, PercentNeverGoesDownAndTimeFieldsAreFilled) {
  std::vector<ProgressEvent> seen;
  // The start lies 1.5 seconds back, so each event must report at least 1500 ms however fast the
  // test runs.
  ProgressEmitter emitter([&](ProgressEvent event) { seen.push_back(std::move(event)); },
                          steady_clock::now() - milliseconds(1500));
  // After 34.5 the values 10 and 30 fall back, so the sink must see 34.5 three times in a row.
  for (double percent : {0.0, 5.0, 8.0, 10.0, 34.5, 10.0, 30.0, 80.0, 85.0, 100.0}) {
    ProgressEvent event;
    event.percent = percent;
    emitter.emit(event);
  }
  // Its percent is left unset, and the 100 reached before must hold for it too.
  ProgressEvent stamped;
  stamped.timestamp = "kept as given";
  emitter.emit(stamped);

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

// A clock that tells the times it is given and counts how often it is read.
struct FakeClock {
  steady_clock::time_point start = steady_clock::time_point(std::chrono::hours(1000));
  steady_clock::time_point now = start;
  int now_reads = 0;
  int timestamp_reads = 0;

  // Both functions capture `this`, so the FakeClock must outlive the emitter and stay where it is.
  ProgressClock clock() {
    return ProgressClock{[this] {
                           ++now_reads;
                           return now;
                         },
                         [this] {
                           ++timestamp_reads;
                           // The number of the reading is part of the text, so a test can tell
                           // which reading an event got. The seconds have room for one digit,
                           // enough for nine readings.
                           return "2027-01-01T00:00:0" + std::to_string(timestamp_reads) + "+01:00";
                         }};
  }
};

// An empty sink is allowed, and emit() must then return without calling it.
TEST(ProgressEmitterTest, WithoutSinkEventsAreDropped) {
  FakeClock fake;
  ProgressEmitter emitter(ProgressSink{}, fake.start, fake.clock());
  ProgressEvent event;
  event.percent = 50.0;
  emitter.emit(event);
  emitter.emit(stage_event("done", "scan done", {}, 3, 0, 100.0));
  // Nobody would see the time fields: the clocks are not read.
  EXPECT_EQ(fake.now_reads, 0);
  EXPECT_EQ(fake.timestamp_reads, 0);
}

TEST(ProgressEmitterTest, EventsPassInOrderWithTheirFieldsAndTheClocksTime) {
  FakeClock fake;
  std::vector<ProgressEvent> seen;
  ProgressEmitter emitter([&](ProgressEvent event) { seen.push_back(std::move(event)); },
                          fake.start, fake.clock());
  struct Step {
    ProgressEvent event;
    std::chrono::nanoseconds since_start;
    std::uint64_t elapsed_ms;
    std::string timestamp;
  };
  ProgressEvent root_done =
      stage_event("scan_root_done", "root scan done", "/r\xef\xbf\xbd", 1, 2, 40.0);
  ProgressEvent stamped = stage_event("scan_files", "scanning files", "/r", 4000, 0, 41.0);
  stamped.timestamp = "given";
  ProgressEvent done = stage_event("done", "scan done", {}, 4001, 0, 100.0);
  done.finished = true;
  // Milliseconds are cut off, not rounded: 1999 microseconds give 1, and 2 s plus 999999 ns give
  // 2000. The percentages only rise, so each must arrive unchanged. The event with its own stamp
  // uses up no reading, which is why the next one gets number 3.
  const std::vector<Step> steps = {
      {stage_event("init", "initializing scanner", {}, 0, 0, 0.0), std::chrono::nanoseconds(0), 0,
       "2027-01-01T00:00:01+01:00"},
      {root_done, std::chrono::microseconds(1999), 1, "2027-01-01T00:00:02+01:00"},
      {stamped, std::chrono::seconds(2) + std::chrono::nanoseconds(999999), 2000, "given"},
      // A clock behind the start counts as no time gone.
      {stage_event("classify", "materializing category summaries", {}, 0, 0, 85.0),
       -std::chrono::seconds(1), 0, "2027-01-01T00:00:03+01:00"},
      {done, std::chrono::hours(30), 108000000, "2027-01-01T00:00:04+01:00"},
  };
  for (const Step& step : steps) {
    // Set before emit(), which reads the clock during the call.
    fake.now = fake.start + step.since_start;
    emitter.emit(step.event);
  }
  ASSERT_EQ(seen.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const ProgressEvent& expected = steps[i].event;
    EXPECT_EQ(seen[i].stage, expected.stage) << i;
    EXPECT_EQ(seen[i].message, expected.message) << i;
    EXPECT_EQ(seen[i].path, expected.path) << i;
    EXPECT_EQ(seen[i].done, expected.done) << i;
    EXPECT_EQ(seen[i].total, expected.total) << i;
    EXPECT_EQ(seen[i].percent, expected.percent) << i;
    EXPECT_EQ(seen[i].finished, expected.finished) << i;
    EXPECT_EQ(seen[i].elapsed_ms, steps[i].elapsed_ms) << i;
    EXPECT_EQ(seen[i].timestamp, steps[i].timestamp) << i;
  }
  // One reading of the steady clock per event; the stamp only where missing.
  EXPECT_EQ(fake.now_reads, 5);
  EXPECT_EQ(fake.timestamp_reads, 4);
}

TEST(ProgressEmitterTest, ElapsedMillisecondsAreWholeAndNeverNegative) {
  const auto start = steady_clock::now();
  EXPECT_EQ(elapsed_ms_between(start, start + std::chrono::microseconds(2999)), 2u);
  EXPECT_EQ(elapsed_ms_between(start, start + std::chrono::seconds(3)), 3000u);
  // Elapsed time is unsigned, so a start later than the end has to give 0; a plain conversion of
  // the negative difference would turn into a huge number.
  EXPECT_EQ(elapsed_ms_between(start + std::chrono::seconds(1), start), 0u);
}

}  // namespace
}  // namespace koru
