#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "walk/directory_nodes.h"
#include "walk/directory_reader.h"
#include "walk/entered_directories.h"
#include "walk/entry_observer.h"

namespace koru {

// Receives one regular file on thread `thread` (0 = the calling thread): its
// full path (valid only during the call), its metadata read without following
// links, and its position in the order of the sequential depth-first walk.
using PositionedFileVisitor =
    absl::FunctionRef<void(std::size_t thread, std::string_view path, const struct stat& metadata,
                           EntryPosition position)>;

// Walks one directory tree at a time with one or more threads sharing its
// directories, and reports every regular file with its position in the
// order of the sequential depth-first walk, which takes each directory's
// entries in listing order and walks a subdirectory where its entry stands.
//
// Symbolic links are never followed below the root; a root that is itself a
// link is followed. Every directory is opened relative to an open ancestor
// with O_NOFOLLOW, so a directory swapped for a link cannot lead outside the
// tree. Unreadable directories and entries that vanish are skipped silently.
// A directory entered once is not entered again when a rename brings it
// back, so a walk ends in time bounded by the directories that exist, and
// no directory more than kMaxDepth levels below the root is entered.
// Nothing recurses on the C++ stack, and the handles held at once are
// bounded whatever the depth: each thread holds at most two, and at most
// kept_handle_budget() more stay open for directories whose subdirectories
// wait in the queue, those needed soonest (a handle given up is closed as
// soon as the thread giving it up has released the lock the threads share).
// A directory whose handle had to be closed is reached again with ".." from
// the directory whose walk finished below it, or from the nearest open
// handle, and checked to be the same directory, so the time stays linear in
// the number of entries for every shape of tree.
class TreeWalker {
 public:
  static constexpr std::size_t kMaxKeptHandles = 32;
  static constexpr std::size_t kKeptHandlesPerThread = 8;
  static constexpr std::size_t kMaxThreads = 256;
  // Directories this many levels below the root are read; the
  // subdirectories they hold are not entered.
  static constexpr std::uint32_t kMaxDepth = 4096;

  // The most threads a walk uses: kMaxThreads or 8 per online processor,
  // whichever is smaller.
  static std::size_t thread_limit();

  // Walks with `threads` threads (the calling thread included), at least 1
  // and at most thread_limit(); fewer when the system cannot start them.
  // `cancel` may be null; when it is set, the walk stops before the next entry.
  explicit TreeWalker(std::size_t threads = 1, const std::atomic<bool>* cancel = nullptr);
  ~TreeWalker();
  TreeWalker(const TreeWalker&) = delete;
  TreeWalker& operator=(const TreeWalker&) = delete;

  std::size_t threads() const { return m_states.size(); }

  // The handles kept for directories whose subdirectories wait:
  // kMaxKeptHandles and kKeptHandlesPerThread for each thread, within half
  // the handles the process may open (never fewer than kMaxKeptHandles).
  std::size_t kept_handle_budget() const { return m_kept_budget; }

  // Reports every entry of the walks that follow to `observer` as well (null:
  // regular files only). Listing the other entries costs a metadata call each
  // for links, devices, FIFOs and sockets, and one per directory.
  void observe(EntryObserver* observer) { m_observer = observer; }

  // Walks `root` (the root itself first, then everything below it), calling
  // `visit` from any thread, never for two files at once on one thread.
  // Returns false when cancelled. An exception thrown by `visit` stops the
  // walk and is rethrown here once every thread has stopped. The positions
  // refer to nodes(), valid until the next walk. With `within`, a directory
  // that `root` lies below, the root is looked up from that directory and
  // no link on the way may lead out of it (a root that would leave is not
  // walked at all), as for a root inside a user's home.
  bool walk(std::string_view root, PositionedFileVisitor visit, std::string_view within = {});

  // The directories the last walk met.
  const DirectoryNodes& nodes() const { return m_nodes; }

  // What the last walk did, for its caller and for measuring it.
  struct Counts {
    std::uint64_t too_deep = 0;   // directories not entered below kMaxDepth levels
    std::uint64_t reentered = 0;  // directories met again and not walked again
    std::uint64_t opens = 0;      // directories opened, ".." steps and reopening included
  };
  Counts counts() const;

 private:
  // An open (or reopenable) directory whose subdirectories wait in the queue.
  // Guarded by m_mutex.
  struct Kept {
    std::uint32_t slot = 0;  // place in m_kept_pool
    int fd = -1;             // -1 while closed to keep the handle count bounded
    DirectoryId node = 0;
    std::uint32_t depth = 0;
    Kept* parent = nullptr;      // nearest kept ancestor; null for the root
    std::size_t refs = 0;        // queued tasks, kept descendants and threads using fd
    std::size_t queued = 0;      // tasks waiting in the queue with this anchor
    std::size_t first_task = 0;  // they lie in m_tasks from here, the next to walk last
    // Threads opening a subdirectory from fd right now: counted up under
    // m_mutex, so that the handle is not closed under them, and down
    // without it once the open is done.
    std::atomic<std::uint32_t> users{0};
    std::uint64_t sequence = 0;  // order of keeping: the queue takes the last kept first
    bool dead = false;           // moved or replaced: what waits below it is skipped
    DirectoryIdentity identity;
  };
  // A directory waiting to be walked, in 8 bytes: a directory of a million
  // subdirectories queues a million of them.
  struct Task {
    DirectoryId node;
    std::uint32_t anchor;  // the kept parent, by its place in m_kept_pool; kTaken once taken
  };
  static constexpr std::uint32_t kTaken = UINT32_MAX;
  struct ThreadState {
    explicit ThreadState(DirectoryNodes& nodes) : maker(nodes) {}
    DirectoryNodes::Maker maker;
    DirectoryReader reader;
    std::string path;                    // path of the current directory, ending in '/'
    std::vector<std::uint32_t> lengths;  // by depth: length of `path` up to that directory
    DirectoryId path_node = 0;
    std::vector<DirectoryId> children;  // subdirectories of the directory just read
    std::vector<DirectoryId> chain;     // scratch
    std::vector<int> closing;           // handles taken from m_given_up, to close
  };

  void thread_main(std::size_t thread);
  void run_tasks(std::size_t thread, std::unique_lock<std::mutex>& lock);
  void run_guarded(std::size_t thread, Task task, std::unique_lock<std::mutex>& lock);
  void open_task(std::size_t thread, Task task, std::unique_lock<std::mutex>& lock);
  void run(std::size_t thread, int fd, DirectoryId node, Kept* anchor);
  bool go_on(std::size_t thread, int& fd, DirectoryId& node, Kept*& anchor);
  bool read_directory(std::size_t thread, int fd, DirectoryId node, const struct stat& metadata);
  void skip_too_deep(std::size_t thread, int fd);
  void move_path(ThreadState& state, DirectoryId node);
  void report_unopened(std::size_t thread, int parent_fd, DirectoryId node) const;
  void close_directory(int fd) const;
  bool cancelled() const;

  // Takes m_mutex, trying for a moment before sleeping on it: what is done
  // under it takes well under a microsecond, and putting a thread to sleep
  // and waking it again for each such step costs several.
  static void lock_soon(std::unique_lock<std::mutex>& lock);
  static constexpr int kLockSpins = 200;

  // Each of these runs under m_mutex.
  void stop_locked();
  void trim_taken();
  Kept* keep(int fd, DirectoryId node, const DirectoryIdentity& identity, Kept* parent);
  Kept* release(Kept* kept, int from_fd = -1, DirectoryId from_node = 0);
  bool climb_to(Kept* kept, int from_fd, DirectoryId from_node);
  bool reopen_by_name(Kept* kept);
  bool ensure_open(Kept* kept);
  void bound_open_handles();
  void close_kept(Kept* kept);
  void take_given_up(ThreadState& state);

  // Closes what take_given_up() took, with m_mutex released.
  static void close_given_up(ThreadState& state);

  const std::atomic<bool>* m_cancel;
  EntryObserver* m_observer = nullptr;
  DirectoryNodes m_nodes;
  std::vector<std::unique_ptr<ThreadState>> m_states;
  std::vector<std::thread> m_threads;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Task> m_tasks;  // guarded by m_mutex; grows without copies
  std::size_t m_busy = 0;    // guarded by m_mutex
  std::size_t m_kept_budget = kMaxKeptHandles;
  std::size_t m_waiting = 0;     // threads waiting for tasks, guarded by m_mutex
  bool m_stopping = false;       // guarded by m_mutex
  std::exception_ptr m_failure;  // guarded by m_mutex
  std::set<std::pair<std::uint64_t, Kept*>> m_open;  // kept handles by sequence, guarded by m_mutex
  std::uint64_t m_kept_sequence = 0;                 // guarded by m_mutex
  std::vector<Kept*> m_released;                     // scratch, guarded by m_mutex
  std::vector<std::unique_ptr<Kept>> m_kept_pool;    // every record made, guarded by m_mutex
  std::vector<Kept*> m_free_kept;                    // guarded by m_mutex
  std::vector<DirectoryId> m_reopen_chain;           // scratch, guarded by m_mutex
  // Handles the bookkeeping gave up, closed once m_mutex is released, so that
  // no thread waits for the lock while another closes; guarded by m_mutex.
  std::vector<int> m_given_up;

  // Fixed while a root is walked.
  const PositionedFileVisitor* m_visit = nullptr;
  std::string m_root_path;
  int m_root_fd = -1;
  std::atomic<bool> m_stopped{false};
  std::unique_ptr<EnteredDirectories> m_entered;
  std::atomic<std::uint64_t> m_too_deep{0};
  std::atomic<std::uint64_t> m_reentered{0};
  std::atomic<std::uint64_t> m_opens{0};
};

}  // namespace koru
