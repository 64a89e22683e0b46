#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <absl/functional/function_ref.h>

#include "scanner/order_key.h"

namespace koru {

// Receives one regular file on thread `thread` (0 = the calling thread): its
// full path (valid only during the call), its metadata read without following
// links, and its position in the sequential walk order.
using PositionedFileVisitor =
    absl::FunctionRef<void(std::size_t thread, std::string_view path, const struct stat& metadata,
                           EntryPosition position)>;

// Walks one directory tree at a time with several threads sharing its
// directories, and reports every regular file with its position in the order
// the sequential TreeWalker meets it.
//
// The same rules as TreeWalker's hold: symbolic links are never followed below
// the root (a root that is itself a link is followed); errors are skipped
// silently; nothing recurses on the C++ stack. A queued directory is reopened
// from the held root handle by openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or, where openat2 is missing or refused, one component
// at a time with O_NOFOLLOW, so it can never lead outside the tree. Each
// thread holds at most kHandlesPerThread handles, besides the shared root
// handle. A thread goes on with the first subdirectory of the directory it
// has just read, so a chain of directories costs one open per level.
class ParallelTreeWalker {
 public:
  static constexpr std::size_t kHandlesPerThread = 2;

  // `threads` >= 1 counts the calling thread; `cancel` may be null.
  ParallelTreeWalker(std::size_t threads, const std::atomic<bool>* cancel = nullptr);
  ~ParallelTreeWalker();
  ParallelTreeWalker(const ParallelTreeWalker&) = delete;
  ParallelTreeWalker& operator=(const ParallelTreeWalker&) = delete;

  std::size_t threads() const { return m_states.size(); }

  // Walks `root` (the root itself first, then everything below it), calling
  // `visit` from any thread, never for two files at once on one thread.
  // Returns false when cancelled. The positions stay valid until the next walk.
  bool walk(std::string_view root, PositionedFileVisitor visit);

 private:
  struct Task {
    std::string path;  // the directory's full path
    const DirectoryNode* node = nullptr;
    int fd = -1;  // already open, or -1
  };
  struct ThreadState {
    DirectoryArena arena;
    std::string names;        // entries as: type byte, name bytes, NUL
    std::vector<char> batch;  // getdents64 buffer
    std::string path;         // path of the entry being handled
    std::vector<Task> children;
  };

  void thread_main(std::size_t thread);
  void run_tasks(std::size_t thread, std::unique_lock<std::mutex>& lock);
  void process(std::size_t thread, Task task);
  bool read_directory(std::size_t thread, int fd, const Task& task);
  int open_below_root(const std::string& path);
  int open_by_components(std::string_view relative);
  bool cancelled() const;

  const std::atomic<bool>* m_cancel;
  std::vector<std::unique_ptr<ThreadState>> m_states;
  std::vector<std::thread> m_threads;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Task> m_tasks;  // guarded by m_mutex
  std::size_t m_busy = 0;     // guarded by m_mutex
  bool m_stopping = false;    // guarded by m_mutex

  // Fixed while a root is walked.
  const PositionedFileVisitor* m_visit = nullptr;
  int m_root_fd = -1;
  std::size_t m_relative_offset = 0;  // where a path below the root starts being relative
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_without_openat2{false};
};

}  // namespace koru
