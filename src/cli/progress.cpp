#include "cli/progress.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>

#include "cli/file_io.h"
#include "util/terminal_text.h"

namespace koru {
namespace {

// Shorter stage names are padded to this width so that messages line up; a longer one is kept
// whole and pushes its message right.
constexpr std::size_t kStageWidth = 14;

// Takes the last two digits of a non-negative value: 7 becomes "07".
void append_two_digits(std::string& line, int value) {
  line += static_cast<char>('0' + value / 10 % 10);
  line += static_cast<char>('0' + value % 10);
}

void append_percent(std::string& line, double percent) {
  // std::to_chars rounds the exact binary value to nearest, independent of the locale.
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 1);
  if (error == std::errc{}) {
    line.append(buffer, end);
  }
}

}  // namespace

std::string format_progress_line(const ProgressEvent& event, int hours, int minutes, int seconds) {
  std::string line = "[";
  append_two_digits(line, hours);
  line += ':';
  append_two_digits(line, minutes);
  line += ':';
  append_two_digits(line, seconds);
  line += "] ";
  line += event.stage;
  if (event.stage.size() < kStageWidth) {
    line.append(kStageWidth - event.stage.size(), ' ');
  }
  line += ' ';
  // The message names the root being walked, which may be any bytes.
  append_terminal_text(line, event.message);
  if (event.total > 0) {
    line += " (";
    line += std::to_string(event.done);
    line += '/';
    line += std::to_string(event.total);
  } else {
    line += " (files:";
    line += std::to_string(event.done);
  }
  line += ' ';
  append_percent(line, event.percent);
  line += "% elapsed:";
  line += std::to_string(event.elapsed_ms / 1000);
  line += "s)\n";
  return line;
}

void print_progress(ProgressEvent event) {
  const time_t now = time(nullptr);
  struct tm local {};
  // If the conversion fails, the line is still printed, stamped 00:00:00.
  if (localtime_r(&now, &local) == nullptr) {
    local = tm{};
  }
  const std::string line = format_progress_line(event, local.tm_hour, local.tm_min, local.tm_sec);
  // The whole line goes in one write, so lines stay whole on a shared standard error.
  (void)write_all(STDERR_FILENO, line);
}

}  // namespace koru
