#pragma once

#include <cstddef>
#include <string>

namespace koru {

// How reading a small file went.
enum class SmallFileStatus {
  read,         // `bytes` holds the whole file
  missing,      // no such file
  not_regular,  // a link, a FIFO, a device, a directory...: never opened for reading
  too_large,    // more than the limit
  failed,       // another error, in `error`
};

struct SmallFile {
  SmallFileStatus status = SmallFileStatus::read;
  std::string bytes;
  int error = 0;  // errno, for failed
};

// The content of the regular file `name` (relative to the directory
// `directory_fd`, or AT_FDCWD), read whole when it holds at most `max_bytes`.
// Only a regular file is opened, without following a link and without
// blocking, and read only when the handle is still a regular file: a FIFO or
// a device put where a file is expected is never opened or never stalls the
// caller, and no more than `max_bytes` + 1 bytes are ever read.
SmallFile read_small_file(int directory_fd, const char* name, std::size_t max_bytes);

// Why a file that was not read was not, for a warning: "not a regular file",
// "larger than N bytes", or the system's error text.
std::string small_file_problem(const SmallFile& file, std::size_t max_bytes);

}  // namespace koru
