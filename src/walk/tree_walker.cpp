#include "walk/tree_walker.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "walk/directory_handle.h"
#include "walk/walk_root.h"

// The threads and the queue of the walk: starting and stopping the threads,
// one walk from its root, and the tasks they share. The directories' reading
// is in tree_walker_dispatch.cpp, the kept handles in tree_walker_handles.cpp.

namespace koru {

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

void TreeWalker::lock_soon(std::unique_lock<std::mutex>& lock) {
  for (int spin = 0; spin < kLockSpins; ++spin) {
    if (lock.try_lock()) {
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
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

  std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
  lock_soon(lock);
  ++m_busy;
  lock.unlock();
  try {
    run(0, m_root_fd, 0, nullptr);
  } catch (...) {
    lock_soon(lock);
    if (!m_failure) {
      m_failure = std::current_exception();
    }
    stop_locked();
    lock.unlock();
  }
  lock_soon(lock);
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
  for (const int fd : m_given_up) {
    ::close(fd);
  }
  m_given_up.clear();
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
  std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
  lock_soon(lock);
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
      lock_soon(lock);
    }
    if (!m_failure) {
      m_failure = std::current_exception();
    }
    stop_locked();
  }
  if (!lock.owns_lock()) {
    lock_soon(lock);
  }
}

void TreeWalker::open_task(std::size_t thread, Task task, std::unique_lock<std::mutex>& lock) {
  Kept* anchor = m_kept_pool[task.anchor].get();
  --anchor->queued;
  if (m_stopped.load(std::memory_order_relaxed) || !ensure_open(anchor)) {
    release(anchor);
    return;
  }
  anchor->users.fetch_add(1, std::memory_order_relaxed);
  bound_open_handles();
  ThreadState& state = *m_states[thread];
  take_given_up(state);
  lock.unlock();
  close_given_up(state);
  // O_NOFOLLOW: a directory replaced by a symbolic link since it was listed
  // fails here with ELOOP or ENOTDIR instead of leading outside the tree.
  const int fd = ::openat(anchor->fd, m_nodes[task.node].name, kDirectoryFlags);
  m_opens.fetch_add(1, std::memory_order_relaxed);
  if (fd < 0) {
    report_unopened(thread, anchor->fd, task.node);
  }
  anchor->users.fetch_sub(1, std::memory_order_release);
  if (fd < 0) {
    lock_soon(lock);
    release(anchor);
    return;
  }
  // The task's reference to its anchor passes to the directories it leads to.
  run(thread, fd, task.node, anchor);
  lock_soon(lock);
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

}  // namespace koru
