#include "walk/tree_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "walk/beneath.h"

namespace koru {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A walk's root as found: its metadata, which is that of the root's own link
// when the link leads to no directory, and for a directory a handle to read
// it (-1 when it cannot be opened).
struct WalkRoot {
  bool found = false;
  bool directory = false;
  struct stat metadata = {};
  int fd = -1;
};

// Finds `path`, following it when it is itself a link. With `within` (a
// directory that `path` lies below) every lookup goes through open_beneath
// from that directory, so no link on the way leads out of it.
WalkRoot open_walk_root(const std::string& path, std::string_view within) {
  WalkRoot root;
  if (within.empty()) {
    if (::fstatat(AT_FDCWD, path.c_str(), &root.metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      return root;
    }
    root.found = true;
    int open_flags = kDirectoryFlags;
    if (S_ISLNK(root.metadata.st_mode)) {
      struct stat target;
      if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
        return root;
      }
      root.metadata = target;
      open_flags &= ~O_NOFOLLOW;
    } else if (!S_ISDIR(root.metadata.st_mode)) {
      return root;
    }
    root.directory = true;
    root.fd = ::open(path.c_str(), open_flags);
    return root;
  }

  std::string_view relative = path;
  if (!relative.starts_with(within)) {
    return root;
  }
  relative.remove_prefix(within.size());
  relative.remove_prefix(std::min(relative.find_first_not_of('/'), relative.size()));
  const int base = ::open(std::string(within).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) {
    return root;
  }
  int handle = open_beneath(base, relative, false);
  if (handle >= 0 && ::fstat(handle, &root.metadata) == 0) {
    root.found = true;
    if (S_ISLNK(root.metadata.st_mode)) {
      ::close(handle);
      handle = open_beneath(base, relative, true);
      struct stat target;
      if (handle >= 0 && ::fstat(handle, &target) == 0 && S_ISDIR(target.st_mode)) {
        root.metadata = target;
      }
    }
    root.directory = S_ISDIR(root.metadata.st_mode);
    if (root.directory) {
      // The path-only handle holds the directory found; "." opens that very
      // directory for reading, wherever it has moved since.
      root.fd = ::openat(handle, ".", kDirectoryFlags);
    }
  }
  if (handle >= 0) {
    ::close(handle);
  }
  ::close(base);
  return root;
}

// The identity of the directory open at `fd`, and its metadata, in one call:
// statx also names the mount, which tells a bind mount's view of a directory
// from the directory itself. False when the kernel cannot say.
bool identify(int fd, DirectoryIdentity& identity, struct stat& metadata) {
  struct statx extended;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &extended) != 0) {
    if (::fstat(fd, &metadata) != 0) {
      return false;
    }
    identity = DirectoryIdentity{0, metadata.st_dev, metadata.st_ino};
    return true;
  }
  metadata = {};
  metadata.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
  metadata.st_ino = extended.stx_ino;
  metadata.st_mode = extended.stx_mode;
  metadata.st_nlink = extended.stx_nlink;
  metadata.st_uid = extended.stx_uid;
  metadata.st_gid = extended.stx_gid;
  metadata.st_rdev = makedev(extended.stx_rdev_major, extended.stx_rdev_minor);
  metadata.st_size = static_cast<off_t>(extended.stx_size);
  metadata.st_blksize = static_cast<blksize_t>(extended.stx_blksize);
  metadata.st_blocks = static_cast<blkcnt_t>(extended.stx_blocks);
  metadata.st_atim = {extended.stx_atime.tv_sec, extended.stx_atime.tv_nsec};
  metadata.st_mtim = {extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec};
  metadata.st_ctim = {extended.stx_ctime.tv_sec, extended.stx_ctime.tv_nsec};
  const std::uint64_t mount = (extended.stx_mask & STATX_MNT_ID) != 0 ? extended.stx_mnt_id : 0;
  identity = DirectoryIdentity{mount, metadata.st_dev, metadata.st_ino};
  return true;
}

bool is_same(int fd, const DirectoryIdentity& expected) {
  DirectoryIdentity identity;
  struct stat metadata;
  return identify(fd, identity, metadata) && identity == expected;
}

}  // namespace

std::size_t TreeWalker::thread_limit() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  const std::size_t per_processor = 8 * static_cast<std::size_t>(std::max(online, 1L));
  return std::min(kMaxThreads, per_processor);
}

TreeWalker::TreeWalker(std::size_t threads, const std::atomic<bool>* cancel) : m_cancel(cancel) {
  threads = std::clamp<std::size_t>(threads, 1, thread_limit());
  m_entered = std::make_unique<EnteredDirectories>(threads > 1);
  // Each thread walks a part of its own, with directories of its own whose
  // subdirectories wait: a share of the budget for each, within half the
  // handles the process may open.
  struct rlimit limit;
  std::size_t allowed = SIZE_MAX;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    allowed = static_cast<std::size_t>(limit.rlim_cur) / 2;
  }
  const std::size_t wanted = kMaxKeptHandles + kKeptHandlesPerThread * threads;
  const std::size_t spare = allowed > 2 * threads ? allowed - 2 * threads : 0;
  m_kept_budget = std::max(kMaxKeptHandles, std::min(wanted, spare));
  m_states.reserve(threads);
  m_threads.reserve(threads);
  m_states.push_back(std::make_unique<ThreadState>(m_nodes));
  for (std::size_t i = 1; i < threads; ++i) {
    m_states.push_back(std::make_unique<ThreadState>(m_nodes));
    try {
      m_threads.emplace_back([this, i] { thread_main(i); });
    } catch (const std::system_error&) {
      // A thread the system cannot start means a walk with fewer threads.
      m_states.pop_back();
      break;
    }
  }
}

TreeWalker::~TreeWalker() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) {
    thread.join();
  }
}

bool TreeWalker::cancelled() const {
  return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed);
}

TreeWalker::Counts TreeWalker::counts() const {
  return Counts{m_too_deep.load(std::memory_order_relaxed),
                m_reentered.load(std::memory_order_relaxed),
                m_opens.load(std::memory_order_relaxed)};
}

bool TreeWalker::walk(std::string_view root, PositionedFileVisitor visit, std::string_view within) {
  m_nodes.reset();
  m_entered->clear();
  m_too_deep.store(0, std::memory_order_relaxed);
  m_reentered.store(0, std::memory_order_relaxed);
  m_opens.store(0, std::memory_order_relaxed);
  for (const std::unique_ptr<ThreadState>& state : m_states) {
    state->maker.reset();
  }
  m_stopped.store(false, std::memory_order_relaxed);
  if (cancelled()) {
    return false;
  }
  m_root_path.assign(root);
  WalkRoot opened = open_walk_root(m_root_path, within);
  if (!opened.found) {
    return true;
  }
  if (!opened.directory) {
    // A link to anything but a directory has nothing below it, and as an
    // entry it is a link, not a file.
    if (S_ISREG(opened.metadata.st_mode)) {
      visit(0, m_root_path, opened.metadata, EntryPosition{0, 0});
    }
    if (m_observer != nullptr) {
      m_observer->root_entry(opened.metadata, false);
    }
    return true;
  }
  m_root_fd = opened.fd;
  if (m_root_fd < 0) {
    if (m_observer != nullptr) {
      m_observer->root_entry(opened.metadata, true);
    }
    return true;
  }
  m_visit = &visit;
  std::string root_directory = m_root_path;
  if (root_directory.empty() || root_directory.back() != '/') {
    root_directory.push_back('/');
  }
  for (const std::unique_ptr<ThreadState>& state : m_states) {
    state->path = root_directory;
    state->lengths.assign(1, static_cast<std::uint32_t>(root_directory.size()));
    state->path_node = 0;
  }

  std::unique_lock<std::mutex> lock(m_mutex);
  ++m_busy;
  lock.unlock();
  try {
    run(0, m_root_fd, 0, nullptr);
  } catch (...) {
    lock.lock();
    if (!m_failure) {
      m_failure = std::current_exception();
    }
    stop_locked();
    lock.unlock();
  }
  lock.lock();
  --m_busy;
  for (;;) {
    run_tasks(0, lock);
    if (m_busy == 0) {
      break;
    }
    ++m_waiting;
    m_changed.wait(lock, [this] { return !m_tasks.empty() || m_busy == 0; });
    --m_waiting;
  }
  // Every thread is idle now. Records left by a walk cut short still hold
  // handles; none may outlive the walk.
  m_free_kept.clear();
  for (const std::unique_ptr<Kept>& kept : m_kept_pool) {
    if (kept->fd >= 0 && kept->fd != m_root_fd) {
      ::close(kept->fd);
    }
    kept->fd = -1;
    m_free_kept.push_back(kept.get());
  }
  m_open.clear();
  m_entered->clear();
  std::exception_ptr failure = std::exchange(m_failure, nullptr);
  lock.unlock();
  ::close(m_root_fd);
  m_root_fd = -1;
  m_visit = nullptr;
  if (failure) {
    std::rethrow_exception(failure);
  }
  return !m_stopped.load(std::memory_order_relaxed);
}

void TreeWalker::thread_main(std::size_t thread) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    ++m_waiting;
    m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
    --m_waiting;
    if (m_stopping) {
      return;
    }
    run_tasks(thread, lock);
  }
}

void TreeWalker::run_tasks(std::size_t thread, std::unique_lock<std::mutex>& lock) {
  while (!m_tasks.empty()) {
    const Task task = m_tasks.back();
    m_tasks.pop_back();
    trim_taken();
    ++m_busy;
    run_guarded(thread, task, lock);
    --m_busy;
    if (m_busy == 0 && m_tasks.empty()) {
      m_changed.notify_all();
    }
  }
}

void TreeWalker::run_guarded(std::size_t thread, Task task, std::unique_lock<std::mutex>& lock) {
  try {
    open_task(thread, task, lock);
  } catch (...) {
    // The walk stops; the caller of walk() rethrows once every thread is idle.
    if (!lock.owns_lock()) {
      lock.lock();
    }
    if (!m_failure) {
      m_failure = std::current_exception();
    }
    stop_locked();
  }
  if (!lock.owns_lock()) {
    lock.lock();
  }
}

void TreeWalker::open_task(std::size_t thread, Task task, std::unique_lock<std::mutex>& lock) {
  Kept* anchor = m_kept_pool[task.anchor].get();
  --anchor->queued;
  if (m_stopped.load(std::memory_order_relaxed) || !ensure_open(anchor)) {
    release(anchor);
    return;
  }
  ++anchor->users;
  bound_open_handles();
  lock.unlock();
  // O_NOFOLLOW: a directory replaced by a symbolic link since it was listed
  // fails here with ELOOP or ENOTDIR instead of leading outside the tree.
  const int fd = ::openat(anchor->fd, m_nodes[task.node].name, kDirectoryFlags);
  m_opens.fetch_add(1, std::memory_order_relaxed);
  if (fd < 0) {
    report_unopened(thread, anchor->fd, task.node);
  }
  lock.lock();
  --anchor->users;
  if (fd < 0) {
    release(anchor);
    return;
  }
  lock.unlock();
  // The task's reference to its anchor passes to the directories it leads to.
  run(thread, fd, task.node, anchor);
  lock.lock();
}

void TreeWalker::close_directory(int fd) const {
  if (fd != m_root_fd) {
    ::close(fd);
  }
}

void TreeWalker::run(std::size_t thread, int fd, DirectoryId node, Kept* anchor) {
  ThreadState& state = *m_states[thread];
  for (;;) {
    DirectoryIdentity identity;
    struct stat metadata {};
    bool completed = false;
    try {
      // A directory a rename has brought back under the walk is not walked
      // again: without this, two chains renamed onto each other's bottom as
      // the walk enters them keep it going for as long as the renames go on.
      if (identify(fd, identity, metadata) && !m_entered->enter(identity)) {
        m_reentered.fetch_add(1, std::memory_order_relaxed);
        state.children.clear();
      } else {
        move_path(state, node);
        completed = read_directory(thread, fd, node, metadata);
        if (completed && !state.children.empty() && m_nodes[node].depth >= kMaxDepth) {
          skip_too_deep(thread, fd);
        }
      }
    } catch (...) {
      close_directory(fd);
      throw;
    }
    if (!completed || state.children.empty()) {
      if (!go_on(thread, fd, node, anchor)) {
        return;
      }
      continue;
    }
    const DirectoryId first = state.children.front();
    if (state.children.size() == 1) {
      // A chain of single subdirectories costs one open per level and keeps
      // nothing open behind it.
      const int next = ::openat(fd, m_nodes[first].name, kDirectoryFlags);
      m_opens.fetch_add(1, std::memory_order_relaxed);
      if (next < 0) {
        report_unopened(thread, fd, first);
        if (!go_on(thread, fd, node, anchor)) {
          return;
        }
        continue;
      }
      close_directory(fd);
      fd = next;
      node = first;
      continue;
    }
    // The other subdirectories are offered to every thread, the earliest on
    // top; this directory's handle stays open for them while the handle
    // budget allows, and this thread goes on with the first one.
    Kept* kept;
    std::size_t waiting;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      waiting = m_waiting;
      kept = keep(fd, node, identity, anchor);
      kept->first_task = m_tasks.size();
      for (std::size_t i = state.children.size(); i-- > 1;) {
        m_tasks.push_back(Task{state.children[i], kept->slot});
        ++kept->refs;
        ++kept->queued;
      }
      ++kept->users;
      bound_open_handles();
    }
    // Only as many threads as there are subdirectories to take: waking every
    // idle thread for each directory makes them fight over the lock.
    const std::size_t offered = state.children.size() - 1;
    if (offered >= waiting) {
      m_changed.notify_all();
    } else {
      for (std::size_t i = 0; i < offered; ++i) {
        m_changed.notify_one();
      }
    }
    const int next = ::openat(fd, m_nodes[first].name, kDirectoryFlags);
    m_opens.fetch_add(1, std::memory_order_relaxed);
    if (next < 0) {
      report_unopened(thread, fd, first);
    }
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      --kept->users;
      if (next >= 0) {
        fd = next;
        node = first;
        anchor = kept;
        continue;
      }
    }
    // The first subdirectory cannot be opened: go on as if it had been walked.
    fd = -1;
    node = kept->node;
    if (!go_on(thread, fd, node, kept)) {
      return;
    }
  }
}

bool TreeWalker::go_on(std::size_t thread, int& fd, DirectoryId& node, Kept*& anchor) {
  // The walk of `node` is over; `fd`, when not -1, is its handle, which is
  // closed here. Like the sequential walk, go on with the next subdirectory
  // of the nearest directory that still has some waiting, while its handle
  // is at hand: the queue is for the threads that have nothing to do.
  const int from_fd = fd;
  const DirectoryId from_node = node;
  Kept* finished = anchor;
  for (;;) {
    Kept* next_anchor;
    Task task{};
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      next_anchor = release(finished, from_fd, from_node);
      if (next_anchor != nullptr) {
        Task& taken = m_tasks[next_anchor->first_task + next_anchor->queued - 1];
        task = taken;
        taken.anchor = kTaken;
        trim_taken();
        --next_anchor->queued;
        ++next_anchor->users;
        bound_open_handles();
      }
    }
    if (next_anchor == nullptr) {
      if (from_fd >= 0) {
        close_directory(from_fd);
      }
      return false;
    }
    // The task's reference to its anchor passes to the directories it leads to.
    const int next = ::openat(next_anchor->fd, m_nodes[task.node].name, kDirectoryFlags);
    m_opens.fetch_add(1, std::memory_order_relaxed);
    if (next < 0) {
      report_unopened(thread, next_anchor->fd, task.node);
    }
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      --next_anchor->users;
    }
    if (next >= 0) {
      if (from_fd >= 0) {
        close_directory(from_fd);
      }
      fd = next;
      node = task.node;
      anchor = next_anchor;
      return true;
    }
    // As if walked: release the task's reference in turn.
    finished = next_anchor;
  }
}

void TreeWalker::skip_too_deep(std::size_t thread, int fd) {
  // Deeper than any real tree: what lies below is left out, as below a
  // directory that cannot be opened.
  ThreadState& state = *m_states[thread];
  m_too_deep.fetch_add(state.children.size(), std::memory_order_relaxed);
  if (m_observer != nullptr) {
    for (const DirectoryId child : state.children) {
      struct stat metadata;
      if (::fstatat(fd, m_nodes[child].name, &metadata, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(metadata.st_mode)) {
        m_observer->unopened_directory(thread, child, metadata);
      }
    }
  }
  state.children.clear();
}

void TreeWalker::move_path(ThreadState& state, DirectoryId node) {
  if (node == state.path_node) {
    return;
  }
  const DirectoryNode& target = m_nodes[node];
  // Find the nearest common ancestor of the current directory and `node`;
  // the walk mostly moves to a child or a sibling, so this is short.
  const std::uint32_t current_depth = m_nodes[state.path_node].depth;
  const std::uint32_t common_depth = std::min(current_depth, target.depth);
  DirectoryId from = m_nodes.ancestor_at(state.path_node, common_depth);
  DirectoryId to = m_nodes.ancestor_at(node, common_depth);
  while (from != to) {
    from = m_nodes[from].parent;
    to = m_nodes[to].parent;
  }
  const std::uint32_t base_depth = m_nodes[from].depth;
  state.path.resize(state.lengths[base_depth]);
  state.chain.clear();
  for (DirectoryId at = node; at != from; at = m_nodes[at].parent) {
    state.chain.push_back(at);
  }
  if (state.lengths.size() <= target.depth) {
    state.lengths.resize(target.depth + 1);
  }
  for (std::size_t i = state.chain.size(); i-- > 0;) {
    const DirectoryNode& step = m_nodes[state.chain[i]];
    state.path.append(step.name);
    state.path.push_back('/');
    state.lengths[step.depth] = static_cast<std::uint32_t>(state.path.size());
  }
  state.path_node = node;
}

void TreeWalker::report_unopened(std::size_t thread, int parent_fd, DirectoryId node) const {
  if (m_observer == nullptr) {
    return;
  }
  struct stat metadata;
  if (::fstatat(parent_fd, m_nodes[node].name, &metadata, AT_SYMLINK_NOFOLLOW) == 0) {
    // No longer a directory: left for the next walk.
    if (S_ISDIR(metadata.st_mode)) {
      m_observer->unopened_directory(thread, node, metadata);
    }
  } else if (errno != ENOENT) {
    // Listed, but its parent cannot be searched: a directory known by its
    // name only.
    metadata = {};
    metadata.st_mode = S_IFDIR;
    metadata.st_nlink = 1;
    m_observer->unopened_directory(thread, node, metadata);
  }
}

bool TreeWalker::read_directory(std::size_t thread, int fd, DirectoryId node,
                                const struct stat& metadata) {
  ThreadState& state = *m_states[thread];
  state.children.clear();
  EntryObserver* const observer = m_observer;
  if (observer != nullptr) {
    if (!observer->begin_directory(thread, node, metadata, fd)) {
      observer->end_directory(thread, true);
      return true;
    }
  }
  bool complete = state.reader.read(fd);
  const std::size_t directory_length = state.path.size();
  std::uint32_t index = 0;
  for (const DirectoryEntry entry : state.reader) {
    const std::uint32_t position = index++;
    if (cancelled()) {
      if (observer != nullptr) {
        observer->end_directory(thread, false);
      }
      const std::lock_guard<std::mutex> lock(m_mutex);
      stop_locked();
      return false;
    }
    switch (entry.type) {
      case DT_LNK:
      case DT_FIFO:
      case DT_SOCK:
      case DT_CHR:
      case DT_BLK:
        // Nothing that is counted can hide behind these types; no metadata
        // call unless every entry is listed.
        if (observer != nullptr) {
          struct stat metadata;
          if (::fstatat(fd, entry.name.data(), &metadata, AT_SYMLINK_NOFOLLOW) == 0) {
            observer->entry(thread, entry.name, metadata);
          } else {
            complete = complete && errno == ENOENT;
          }
        }
        continue;
      case DT_DIR: {
        DirectoryId child;
        if (state.maker.make(node, position, entry.name, child)) {
          state.children.push_back(child);
          if (observer != nullptr) {
            observer->subdirectory(thread, child);
          }
        }
        continue;
      }
      default:
        break;
    }
    struct stat metadata;
    if (::fstatat(fd, entry.name.data(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      // Vanished, or the directory can be listed but not searched: skipped,
      // and in a listing of the whole tree the directory is marked as not
      // wholly read.
      complete = complete && errno == ENOENT;
      continue;
    }
    if (S_ISREG(metadata.st_mode)) {
      state.path.append(entry.name);
      (*m_visit)(thread, state.path, metadata, EntryPosition{node, position});
      state.path.resize(directory_length);
      if (observer != nullptr) {
        observer->entry(thread, entry.name, metadata);
      }
    } else if (S_ISDIR(metadata.st_mode)) {
      // Reported by type as a directory, or by its metadata when the file
      // system gives no type; a directory that appeared under a name listed
      // as something else is left for the next walk.
      if (entry.type == DT_UNKNOWN) {
        DirectoryId child;
        if (state.maker.make(node, position, entry.name, child)) {
          state.children.push_back(child);
          if (observer != nullptr) {
            observer->subdirectory(thread, child);
          }
        }
      }
    } else if (observer != nullptr) {
      observer->entry(thread, entry.name, metadata);
    }
  }
  if (observer != nullptr) {
    observer->end_directory(thread, complete);
  }
  return true;
}

void TreeWalker::trim_taken() {
  // The last task is never one already taken, so an empty queue is one
  // without work, which is what the threads wait for.
  while (!m_tasks.empty() && m_tasks.back().anchor == kTaken) {
    m_tasks.pop_back();
  }
}

void TreeWalker::stop_locked() {
  m_stopped.store(true, std::memory_order_relaxed);
  for (const Task& task : m_tasks) {
    if (task.anchor == kTaken) {
      continue;
    }
    --m_kept_pool[task.anchor]->queued;
    release(m_kept_pool[task.anchor].get());
  }
  m_tasks.clear();
}

TreeWalker::Kept* TreeWalker::keep(int fd, DirectoryId node, const DirectoryIdentity& identity,
                                   Kept* parent) {
  if (m_free_kept.empty()) {
    m_kept_pool.push_back(std::make_unique<Kept>());
    m_free_kept.push_back(m_kept_pool.back().get());
    m_free_kept.back()->slot = static_cast<std::uint32_t>(m_kept_pool.size() - 1);
  }
  Kept* kept = m_free_kept.back();
  m_free_kept.pop_back();
  const std::uint32_t slot = kept->slot;
  *kept = Kept{};
  kept->slot = slot;
  kept->fd = fd;
  kept->node = node;
  kept->depth = m_nodes[node].depth;
  kept->parent = parent;
  kept->refs = 1;
  kept->sequence = ++m_kept_sequence;
  kept->identity = identity;
  if (fd != m_root_fd) {
    m_open.emplace(kept->sequence, kept);
  }
  return kept;
}

TreeWalker::Kept* TreeWalker::release(Kept* kept, int from_fd, DirectoryId from_node) {
  // Drop one reference, and with it every record left without any; the
  // first one still alive is where the walk goes on.
  m_released.clear();
  while (kept != nullptr && --kept->refs == 0) {
    m_released.push_back(kept);
    kept = kept->parent;
  }
  if (kept != nullptr && kept->fd < 0 && kept->queued > 0 && !kept->dead) {
    // Its handle was closed to bound the handles, and its subdirectories
    // wait in the queue: climb to it with ".." from the highest handle still
    // open below it. Every directory climbed through has been walked to the
    // end, so no directory is climbed through twice and the climbs cost no
    // more than the walk down did.
    for (const Kept* done : m_released) {
      if (done->fd >= 0 && done->fd != m_root_fd) {
        from_fd = done->fd;
        from_node = done->node;
      }
    }
    if (from_fd >= 0) {
      climb_to(kept, from_fd, from_node);
    }
  }
  for (Kept* done : m_released) {
    close_kept(done);
    m_free_kept.push_back(done);
  }
  const bool goes_on = kept != nullptr && kept->fd >= 0 && kept->queued > 0 && !kept->dead &&
                       !m_stopped.load(std::memory_order_relaxed) &&
                       m_tasks[kept->first_task + kept->queued - 1].anchor == kept->slot;
  return goes_on ? kept : nullptr;
}

bool TreeWalker::climb_to(Kept* kept, int from_fd, DirectoryId from_node) {
  // ".." follows where a directory is now: only the same directory will do.
  const std::uint32_t from_depth = m_nodes[from_node].depth;
  if (from_depth <= kept->depth || m_nodes.ancestor_at(from_node, kept->depth) != kept->node) {
    return false;
  }
  int current = from_fd;
  for (std::uint32_t depth = from_depth; depth > kept->depth; --depth) {
    const int up = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_opens.fetch_add(1, std::memory_order_relaxed);
    if (current != from_fd) {
      ::close(current);
    }
    if (up < 0) {
      return false;
    }
    current = up;
  }
  if (!is_same(current, kept->identity)) {
    ::close(current);
    return false;
  }
  kept->fd = current;
  m_open.emplace(kept->sequence, kept);
  return true;
}

bool TreeWalker::ensure_open(Kept* kept) {
  if (kept->fd >= 0) {
    return true;
  }
  if (kept->dead) {
    return false;
  }
  // The nearest open handle above it, reached by name, or the nearest
  // below it, climbing with "..", whichever is fewer steps away.
  const Kept* base = kept->parent;
  while (base != nullptr && base->fd < 0) {
    base = base->parent;
  }
  const std::uint32_t down = kept->depth - (base != nullptr ? base->depth : 0);
  const Kept* below = nullptr;
  for (const auto& [sequence, open] : m_open) {
    if (open->depth > kept->depth && open->depth - kept->depth < down &&
        (below == nullptr || open->depth < below->depth) &&
        m_nodes.ancestor_at(open->node, kept->depth) == kept->node) {
      below = open;
    }
  }
  if (below != nullptr && climb_to(kept, below->fd, below->node)) {
    return true;
  }
  return reopen_by_name(kept);
}

bool TreeWalker::reopen_by_name(Kept* kept) {
  // Reopen from the nearest open ancestor, one component at a time, each
  // with O_NOFOLLOW, and check the result against the identity seen when it
  // was first opened.
  const Kept* base = kept->parent;
  while (base != nullptr && base->fd < 0) {
    base = base->parent;
  }
  const int base_fd = base != nullptr ? base->fd : m_root_fd;
  const DirectoryId base_node = base != nullptr ? base->node : 0;
  m_reopen_chain.clear();
  for (DirectoryId at = kept->node; at != base_node && at != 0; at = m_nodes[at].parent) {
    m_reopen_chain.push_back(at);
  }
  int fd = base_fd;
  for (std::size_t i = m_reopen_chain.size(); i-- > 0;) {
    const int next = ::openat(fd, m_nodes[m_reopen_chain[i]].name, kDirectoryFlags);
    m_opens.fetch_add(1, std::memory_order_relaxed);
    if (fd != base_fd) {
      ::close(fd);
    }
    fd = next;
    if (fd < 0) {
      break;
    }
  }
  if (fd < 0 || fd == base_fd || !is_same(fd, kept->identity)) {
    if (fd >= 0 && fd != base_fd) {
      ::close(fd);
    }
    // Moved or replaced: what is left below it is skipped.
    kept->dead = true;
    return false;
  }
  kept->fd = fd;
  m_open.emplace(kept->sequence, kept);
  return true;
}

void TreeWalker::bound_open_handles() {
  // First the handles of directories with nothing left in the queue: they
  // only shorten the way back to others. Then, as the queue takes the
  // subdirectories kept last first, the handle kept first, needed last.
  for (const bool with_queued : {false, true}) {
    auto candidate = m_open.begin();
    while (m_open.size() > m_kept_budget && candidate != m_open.end()) {
      Kept* kept = candidate->second;
      if (kept->users > 0 || (kept->queued > 0) != with_queued) {
        ++candidate;
        continue;
      }
      ::close(kept->fd);
      kept->fd = -1;
      candidate = m_open.erase(candidate);
    }
  }
}

void TreeWalker::close_kept(Kept* kept) {
  if (kept->fd >= 0 && kept->fd != m_root_fd) {
    m_open.erase({kept->sequence, kept});
    ::close(kept->fd);
  }
  kept->fd = -1;
}

}  // namespace koru
