#include "scanner/parallel_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace koru {
namespace {

// Large batches keep the number of getdents64 calls per directory low.
constexpr std::size_t kBatchBytes = 64 * 1024;

// Layout of struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2),
// d_type (1), then the NUL-terminated name.
constexpr std::size_t kReclenOffset = 16;
constexpr std::size_t kTypeOffset = 18;
constexpr std::size_t kNameOffset = 19;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// openat2 fails with EAGAIN when a rename raced with the lookup; a few
// retries settle it, after which the component walk takes over.
constexpr int kOpenat2Attempts = 4;

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void append_name(std::string& path, std::string_view directory, std::string_view name) {
  path.assign(directory);
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  path.append(name);
}

}  // namespace

ParallelTreeWalker::ParallelTreeWalker(std::size_t threads, const std::atomic<bool>* cancel)
    : m_cancel(cancel) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) {
    auto state = std::make_unique<ThreadState>();
    state->batch.resize(kBatchBytes);
    m_states.push_back(std::move(state));
  }
  for (std::size_t i = 1; i < threads; ++i) {
    m_threads.emplace_back([this, i] { thread_main(i); });
  }
}

ParallelTreeWalker::~ParallelTreeWalker() {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) {
    thread.join();
  }
}

bool ParallelTreeWalker::cancelled() const {
  return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed);
}

bool ParallelTreeWalker::walk(std::string_view root, PositionedFileVisitor visit) {
  for (const std::unique_ptr<ThreadState>& state : m_states) {
    state->arena.clear();
  }
  m_stopped.store(false, std::memory_order_relaxed);
  if (cancelled()) {
    return false;
  }
  const std::string root_path(root);
  struct stat metadata;
  if (::fstatat(AT_FDCWD, root_path.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;
  }
  ThreadState& own = *m_states[0];
  int open_flags = kDirectoryFlags;
  if (S_ISREG(metadata.st_mode)) {
    visit(0, root_path, metadata, EntryPosition{own.arena.root(), 0});
    return true;
  }
  if (S_ISLNK(metadata.st_mode)) {
    // Only the root's own link is followed.
    if (::stat(root_path.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
      return true;
    }
    open_flags &= ~O_NOFOLLOW;
  } else if (!S_ISDIR(metadata.st_mode)) {
    return true;
  }
  m_root_fd = ::open(root_path.c_str(), open_flags);
  if (m_root_fd < 0) {
    return true;
  }
  m_visit = &visit;
  m_relative_offset = root_path == "/" ? 1 : root_path.size() + 1;

  std::unique_lock<std::mutex> lock(m_mutex);
  m_tasks.push_back(Task{root_path, own.arena.root(), m_root_fd});
  m_changed.notify_all();
  for (;;) {
    run_tasks(0, lock);
    if (m_busy == 0) {
      break;
    }
    m_changed.wait(lock, [this] { return !m_tasks.empty() || m_busy == 0; });
  }
  lock.unlock();
  ::close(m_root_fd);
  m_root_fd = -1;
  m_visit = nullptr;
  return !m_stopped.load(std::memory_order_relaxed);
}

void ParallelTreeWalker::thread_main(std::size_t thread) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
    if (m_stopping) {
      return;
    }
    run_tasks(thread, lock);
  }
}

void ParallelTreeWalker::run_tasks(std::size_t thread, std::unique_lock<std::mutex>& lock) {
  while (!m_tasks.empty()) {
    Task task = std::move(m_tasks.back());
    m_tasks.pop_back();
    ++m_busy;
    lock.unlock();
    process(thread, std::move(task));
    lock.lock();
    --m_busy;
    if (m_busy == 0 && m_tasks.empty()) {
      m_changed.notify_all();
    }
  }
}

void ParallelTreeWalker::process(std::size_t thread, Task task) {
  ThreadState& state = *m_states[thread];
  int fd = task.fd >= 0 ? task.fd : open_below_root(task.path);
  while (fd >= 0) {
    const bool completed = read_directory(thread, fd, task);
    // The root's handle is the shared anchor; it stays open until the walk ends.
    const auto close_directory = [&] {
      if (fd != m_root_fd) {
        ::close(fd);
      }
    };
    if (!completed || state.children.empty()) {
      close_directory();
      return;
    }
    // Go on with the first subdirectory, opened from the handle still held;
    // the others are offered to every thread, the earliest on top.
    Task next = std::move(state.children.front());
    const std::string_view name = std::string_view(next.path).substr(next.path.rfind('/') + 1);
    const int next_fd = ::openat(fd, std::string(name).c_str(), kDirectoryFlags);
    close_directory();
    if (state.children.size() > 1) {
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = state.children.size(); i-- > 1;) {
          m_tasks.push_back(std::move(state.children[i]));
        }
      }
      m_changed.notify_all();
    }
    state.children.clear();
    task = std::move(next);
    fd = next_fd;
  }
}

bool ParallelTreeWalker::read_directory(std::size_t thread, int fd, const Task& task) {
  ThreadState& state = *m_states[thread];
  state.names.clear();
  state.children.clear();
  for (;;) {
    const long bytes = ::syscall(SYS_getdents64, fd, state.batch.data(), state.batch.size());
    if (bytes <= 0) {
      break;  // end of directory, or an error: keep what was read
    }
    bool malformed = false;
    for (long offset = 0; offset < bytes;) {
      const char* record = state.batch.data() + offset;
      unsigned short record_length;
      std::memcpy(&record_length, record + kReclenOffset, sizeof record_length);
      if (record_length == 0) {
        malformed = true;  // a malformed batch would otherwise never advance
        break;
      }
      offset += record_length;
      const char* name = record + kNameOffset;
      if (is_dot_or_dot_dot(name)) {
        continue;
      }
      state.names.push_back(record[kTypeOffset]);
      state.names.append(name, std::strlen(name) + 1);
    }
    if (malformed) {
      break;
    }
  }

  std::uint32_t index = 0;
  for (std::size_t cursor = 0; cursor < state.names.size(); ++index) {
    const unsigned char type = static_cast<unsigned char>(state.names[cursor]);
    const char* name = state.names.data() + cursor + 1;
    const std::size_t name_length = std::strlen(name);
    cursor += name_length + 2;
    if (cancelled()) {
      m_stopped.store(true, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_tasks.clear();
      return false;
    }
    switch (type) {
      case DT_LNK:
      case DT_FIFO:
      case DT_SOCK:
      case DT_CHR:
      case DT_BLK:
        // Nothing that is counted can hide behind these types; no metadata call.
        continue;
      case DT_DIR:
        state.children.push_back(Task{{}, state.arena.child(task.node, index), -1});
        append_name(state.children.back().path, task.path, {name, name_length});
        continue;
      default:
        break;
    }
    struct stat metadata;
    if (::fstatat(fd, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // vanished or unreadable: skipped without a trace
    }
    if (S_ISREG(metadata.st_mode)) {
      append_name(state.path, task.path, {name, name_length});
      (*m_visit)(thread, state.path, metadata, EntryPosition{task.node, index});
    } else if (S_ISDIR(metadata.st_mode) && type == DT_UNKNOWN) {
      state.children.push_back(Task{{}, state.arena.child(task.node, index), -1});
      append_name(state.children.back().path, task.path, {name, name_length});
    }
  }
  return true;
}

int ParallelTreeWalker::open_below_root(const std::string& path) {
  if (path.size() <= m_relative_offset) {
    return -1;
  }
  const char* relative = path.c_str() + m_relative_offset;
  if (!m_without_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = kDirectoryFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < kOpenat2Attempts; ++attempt) {
      const long fd = ::syscall(SYS_openat2, m_root_fd, relative, &how, sizeof how);
      if (fd >= 0) {
        return static_cast<int>(fd);
      }
      if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
        // Missing (before Linux 5.6) or refused by a sandbox: stop asking.
        m_without_openat2.store(true, std::memory_order_relaxed);
        break;
      }
      if (errno == ENAMETOOLONG) {
        break;  // deeper than one path may name: the component walk has no limit
      }
      if (errno != EAGAIN) {
        return -1;  // vanished, unreadable, or replaced by a link: skipped
      }
    }
  }
  return open_by_components(relative);
}

int ParallelTreeWalker::open_by_components(std::string_view relative) {
  // Each component is opened without following links from the one before,
  // and names never hold "/" or "..", so the walk stays below the root.
  int fd = m_root_fd;
  std::string component;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    component.assign(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    const int next = ::openat(fd, component.c_str(), kDirectoryFlags);
    if (fd != m_root_fd) {
      ::close(fd);
    }
    if (next < 0) {
      return -1;
    }
    fd = next;
  }
  return fd == m_root_fd ? -1 : fd;
}

}  // namespace koru
