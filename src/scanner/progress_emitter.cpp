/*
 * Builds progress events, completes their time fields and delivers them to a sink. The constructor
 * replaces missing clock functions with the system's, so emit can call both unchecked. The highest
 * percentage seen is kept between calls without a lock, so calls to emit on one emitter must not
 * overlap.
 */
#include "scanner/progress_emitter.h"

#include <utility>

#include "scanner/timestamp.h"

namespace koru {

ProgressEvent stage_event(std::string stage, std::string message, std::string path,
                          std::uint64_t done, std::int64_t total, double percent) {
  ProgressEvent event;
  event.stage = std::move(stage);
  event.message = std::move(message);
  event.path = std::move(path);
  event.done = done;
  event.total = total;
  event.percent = percent;
  return event;
}

std::uint64_t elapsed_ms_between(std::chrono::steady_clock::time_point start,
                                 std::chrono::steady_clock::time_point now) {
  // Cast to unsigned, a negative difference would become a huge count, so a reading at or before
  // the start gives 0.
  if (now <= start) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  return elapsed_ms_between(start, std::chrono::steady_clock::now());
}

ProgressEmitter::ProgressEmitter(ProgressSink sink, std::chrono::steady_clock::time_point start,
                                 ProgressClock clock)
    : m_sink(std::move(sink)), m_start(start), m_clock(std::move(clock)) {
  if (!m_clock.now) {
    m_clock.now = [] { return std::chrono::steady_clock::now(); };
  }
  if (!m_clock.timestamp) {
    m_clock.timestamp = [] { return local_timestamp_now(); };
  }
}

void ProgressEmitter::emit(ProgressEvent event) {
  // After an event with 85, one with 8 goes out as 85. The maximum is tracked even when there is
  // no sink.
  if (event.percent < m_highest_percent) {
    event.percent = m_highest_percent;
  } else {
    m_highest_percent = event.percent;
  }
  if (!m_sink) {
    // Nobody can see the time fields, so the clock is not read.
    return;
  }
  // A stamp set by the caller is kept, while elapsed_ms is overwritten.
  if (event.timestamp.empty()) {
    event.timestamp = m_clock.timestamp();
  }
  event.elapsed_ms = elapsed_ms_between(m_start, m_clock.now());
  m_sink(std::move(event));
}

}  // namespace koru
