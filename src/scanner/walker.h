#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

namespace koru {

// Receives one regular file: its full path (valid only during the call) and
// its metadata, read without following links.
using FileVisitor = absl::FunctionRef<void(std::string_view path, const struct stat& metadata)>;

// Walks directory trees with raw system calls and reports every regular file.
//
// Symbolic links are never followed below the root; a root that is itself a
// symbolic link is followed. Every directory below the root is opened
// relative to its parent with O_NOFOLLOW, so a directory swapped for a link
// during the walk cannot lead outside the tree. At most kMaxOpenDirectories
// handles are open at once whatever the depth, and nothing recurses on the
// C++ stack, so depth and path length are unbounded. Unreadable directories
// and entries that vanish are skipped silently.
class TreeWalker {
 public:
  static constexpr std::size_t kMaxOpenDirectories = 10;

  // `cancel` may be null; when it is set, the walk stops before the next entry.
  explicit TreeWalker(const std::atomic<bool>* cancel = nullptr);
  ~TreeWalker();
  TreeWalker(const TreeWalker&) = delete;
  TreeWalker& operator=(const TreeWalker&) = delete;

  // Walks `root` (the root itself first, then everything below it) and calls
  // `visit` for each regular file. Returns false when cancelled.
  bool walk(std::string_view root, FileVisitor visit);

 private:
  struct Frame {
    std::string names;            // entries as: type byte, name bytes, NUL
    std::size_t cursor = 0;       // next entry in `names`
    std::size_t path_length = 0;  // length of "<this directory>/" in m_path
    std::size_t name_offset = 0;  // where this directory's own name starts in m_path
    int fd = -1;                  // -1 while closed
    bool identity_known = false;  // dev/ino taken before the handle was closed
    dev_t dev = 0;
    ino_t ino = 0;
  };

  bool cancelled() const;
  void handle_entry(std::size_t depth, unsigned char type, FileVisitor visit);
  void open_subdirectory(std::size_t depth);
  void push_frame(std::size_t depth, int fd);
  void read_entries(Frame& frame);
  int directory_fd(std::size_t depth);
  void register_fd(std::size_t depth, int fd);
  void close_frame(std::size_t depth);
  void evict_one();

  const std::atomic<bool>* m_cancel;
  std::string m_path;
  std::string m_root;
  int m_root_flags = 0;
  std::vector<Frame> m_frames;      // index = depth below the root; reused across walks
  std::size_t m_depth = 0;          // frames in use
  std::vector<std::size_t> m_open;  // depths whose frame holds an fd
  std::vector<char> m_batch;        // getdents64 buffer
};

}  // namespace koru
