#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace koru {

// Everything readable from `fd` up to its end.
Result<std::string> read_all(int fd);

// The whole content of the file at `path`, used verbatim.
Result<std::string> read_file(const std::string& path);

// Writes all of `text` to `fd`, across partial writes and interrupted calls.
Result<void> write_all(int fd, std::string_view text);

// The directory part of `path` ("out/dir" for "out/dir/r.txt", "/" for
// "/r.txt"), or empty when `path` names no directory ("r.txt").
std::string parent_directory(std::string_view path);

// Where a file named on the command line is written: the directory that
// holds it, open, and its name there.
struct OutputPlace {
  OutputPlace() = default;
  OutputPlace(OutputPlace&& other) noexcept;
  OutputPlace& operator=(OutputPlace&&) = delete;
  ~OutputPlace();

  int directory = -1;                   // open with O_PATH
  std::string name;                     // never a symbolic link when looked at
  std::string shown;                    // the path as it was reached, for messages
  std::optional<struct stat> existing;  // what is there now, if anything
};

// Looks up the file `path` is to be written to, following symbolic links
// only where that cannot make a user's link write a file the user could not
// write: each link on the way must be owned by root, by the running user, or
// by the owner of what it leads to (the file, or the directory that is to
// hold it when it does not exist yet). A link that is not is refused, with
// why. With `make_directories`, missing directories on the way are created
// (0777 before the umask).
Result<OutputPlace> find_output_place(const std::string& path, bool make_directories = false);

// Writes `text` to the file at `path`, creating it (0666 before the umask) or
// replacing an existing one, and with `make_directories` its missing parent
// directories; see ReplacementFile for how.
Result<void> write_file(const std::string& path, std::string_view text,
                        bool make_directories = false);

// A file written bit by bit in place of `path`, as find_output_place finds
// it. A regular file, or a path that does not exist, is replaced whole when
// commit() succeeds: the text goes to a new file in the same directory
// (created with `mode` before the umask, or with the old file's permissions
// and owner), is synced and renamed into place, so a failure leaves the old
// file as it was and no new file behind. Anything else (a device, a FIFO),
// and a file in a directory where no new file may be made, is written in
// place.
class ReplacementFile {
 public:
  // Opens the file that will take the place of `path`, making its missing
  // parent directories with `make_directories`.
  static Result<ReplacementFile> create(const std::string& path, mode_t mode,
                                        bool make_directories = false);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  // Where to write.
  int fd() const { return m_fd; }

  // Syncs what was written and puts the file in place of the path.
  Result<void> commit();

 private:
  ReplacementFile() = default;

  int m_fd = -1;
  std::optional<OutputPlace> m_place;
  std::string m_name;  // the named temporary file, if there is one
  bool m_anonymous = false;
  bool m_in_place = false;
};

// An unnamed file open for reading and writing, in the directory of `path`
// (or the temporary directory when none can be made there), which vanishes
// when closed. The caller owns the descriptor.
Result<int> open_scratch_file_beside(const std::string& path);

// An unnamed file open for reading and writing in the directory of `path`
// alone, which vanishes when closed.
Result<int> open_scratch_file_in(const std::string& path);

// An unnamed file in memory, open for reading and writing, for when no file
// system takes scratch files.
Result<int> open_memory_scratch_file();

}  // namespace koru
