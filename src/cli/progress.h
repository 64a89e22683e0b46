#pragma once

#include <string>

#include "scanner/progress_event.h"

namespace koru {

// The progress line of `event` as printed at local time hours:minutes:seconds,
// line feed included.
std::string format_progress_line(const ProgressEvent& event, int hours, int minutes, int seconds);

// The progress sink of `scan`: writes the line of `event`, stamped with the
// local time of printing, to standard error. Failures to write are ignored.
void print_progress(ProgressEvent event);

}  // namespace koru
