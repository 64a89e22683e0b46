#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace koru {

// One report of scan progress, passed by value to the sink.
struct ProgressEvent {
  std::string stage;
  std::string message;
  std::string path;       // the root concerned (display text), or empty
  std::string timestamp;  // local RFC 3339 text; the emitter fills it when empty
  std::uint64_t done = 0;
  std::int64_t total = 0;
  double percent = 0.0;
  std::uint64_t elapsed_ms = 0;  // set by the emitter
  bool finished = false;
};

// Receives every progress event synchronously, in emission order.
using ProgressSink = std::function<void(ProgressEvent)>;

}  // namespace koru
