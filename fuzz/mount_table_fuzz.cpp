// Any mount table bytes: the reader the scanner runs, going through a file in
// fixed-size reads, agrees with the in-memory parser line for line, and
// decoding a field never makes it longer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <vector>

#include "domain/mount_table.h"

namespace {

// The input as a file the reader can open by path.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view content) : m_fd(memfd_create("mountinfo", MFD_CLOEXEC)) {
    if (m_fd < 0) {
      std::abort();
    }
    for (std::string_view left = content; !left.empty();) {
      const ssize_t written = write(m_fd, left.data(), left.size());
      if (written <= 0) {
        std::abort();
      }
      left.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  ~MemoryFile() { close(m_fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

 private:
  int m_fd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (koru::unescape_mount_field(text).size() > text.size()) {
    std::abort();
  }
  const std::vector<koru::MountEntry> parsed = koru::parse_mount_table(text);
  const MemoryFile file(text);
  const koru::Result<std::vector<koru::MountEntry>> read = koru::read_mount_table(file.path());
  if (!read || *read != parsed) {
    std::abort();
  }
  return 0;
}
