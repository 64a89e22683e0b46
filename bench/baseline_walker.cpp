// The practical lower bound for a scan: getdents64 batches, one fstatat per
// non-directory entry relative to its open parent, a (device, inode) set, and
// nothing else. Prints the file count and the allocated bytes of distinct files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

namespace {

constexpr std::size_t kBatchBytes = 64 * 1024;

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  absl::flat_hash_set<std::pair<dev_t, ino_t>> visited;
};

// Keeps one batch buffer per depth, because a parent is still reading its own batch while a child
// fills the next, and siblings reuse theirs. Depth must rise by one per call, since at most one
// buffer is added here. The caller closes dir_fd.
void walk(int dir_fd, std::size_t depth, std::vector<std::vector<char>>& buffers, Totals& totals) {
  if (buffers.size() <= depth) {
    buffers.emplace_back(kBatchBytes);
  }
  for (;;) {
    char* batch = buffers[depth].data();
    const long bytes = ::syscall(SYS_getdents64, dir_fd, batch, kBatchBytes);
    // Zero marks the end of the directory and a negative value an error; both end this level
    // quietly and keep what was counted.
    if (bytes <= 0) {
      return;
    }
    for (long offset = 0; offset < bytes;) {
      const char* record = buffers[depth].data() + offset;
      unsigned short length;
      // A getdents64 record holds its length at byte 16, its type at 18 and its name at 19. The
      // offset advances before any continue, so a skipped entry cannot stall the loop.
      std::memcpy(&length, record + 16, sizeof length);
      offset += length;
      const unsigned char type = static_cast<unsigned char>(record[18]);
      const char* name = record + 19;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
        continue;
      }
      if (type == DT_DIR) {
        const int child = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
          walk(child, depth + 1, buffers, totals);
          ::close(child);
        }
        continue;
      }
      // An unknown type goes on to fstatat, which settles whether it is a regular file.
      if (type != DT_REG && type != DT_UNKNOWN) {
        continue;
      }
      struct stat metadata;
      if (::fstatat(dir_fd, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(metadata.st_mode)) {
        continue;
      }
      // Each name counts as a file, but blocks count once per inode: two hard links to a file of 8
      // blocks give 2 files and 4096 bytes.
      ++totals.files;
      if (totals.visited.insert({metadata.st_dev, metadata.st_ino}).second) {
        totals.bytes += static_cast<std::uint64_t>(metadata.st_blocks) * 512;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: baseline_walker DIRECTORY\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  Totals totals;
  totals.visited.reserve(16384);
  std::vector<std::vector<char>> buffers;
  walk(fd, 0, buffers, totals);
  ::close(fd);
  std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.bytes));
  return 0;
}
