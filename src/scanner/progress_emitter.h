#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "scanner/progress_event.h"

namespace koru {

// Whole milliseconds from `start` to `now` (seconds x 1000 + nanoseconds / 1000000).
std::uint64_t elapsed_ms_between(std::chrono::steady_clock::time_point start,
                                 std::chrono::steady_clock::time_point now);

// Milliseconds from `start` until the present moment.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

// An event of `stage` with its message, path (display text or empty), counts and percent.
ProgressEvent stage_event(std::string stage, std::string message, std::string path,
                          std::uint64_t done, std::int64_t total, double percent);

// Where the emitter reads the time: the steady clock for the elapsed
// milliseconds, the local time text for the stamp. Empty members read the
// system's; tests give their own.
struct ProgressClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::string()> timestamp;
};

// The single path through which every stage of a scan reports progress: keeps
// the percentage from going down, stamps the time and the elapsed
// milliseconds, and hands the event to the sink when there is one.
class ProgressEmitter {
 public:
  ProgressEmitter(ProgressSink sink, std::chrono::steady_clock::time_point start,
                  ProgressClock clock = {});

  // Completes `event` and passes it to the sink; without a sink it is dropped.
  void emit(ProgressEvent event);

 private:
  ProgressSink m_sink;
  std::chrono::steady_clock::time_point m_start;
  ProgressClock m_clock;
  double m_highest_percent = 0.0;
};

}  // namespace koru
