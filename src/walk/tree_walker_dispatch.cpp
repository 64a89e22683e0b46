#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "walk/directory_handle.h"
#include "walk/tree_walker.h"

// The directory dispatch of the walk: reading one directory, reporting its
// entries, and going on to the next directory in walk order on one thread.

namespace koru {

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
      if (identify_directory(fd, identity, metadata) && !m_entered->enter(identity)) {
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
      std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
      lock_soon(lock);
      waiting = m_waiting;
      kept = keep(fd, node, identity, anchor);
      kept->first_task = m_tasks.size();
      for (std::size_t i = state.children.size(); i-- > 1;) {
        m_tasks.push_back(Task{state.children[i], kept->slot});
        ++kept->refs;
        ++kept->queued;
      }
      kept->users.fetch_add(1, std::memory_order_relaxed);
      bound_open_handles();
      take_given_up(state);
    }
    close_given_up(state);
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
    kept->users.fetch_sub(1, std::memory_order_release);
    if (next >= 0) {
      fd = next;
      node = first;
      anchor = kept;
      continue;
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
      std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
      lock_soon(lock);
      next_anchor = release(finished, from_fd, from_node);
      if (next_anchor != nullptr) {
        Task& taken = m_tasks[next_anchor->first_task + next_anchor->queued - 1];
        task = taken;
        taken.anchor = kTaken;
        trim_taken();
        --next_anchor->queued;
        next_anchor->users.fetch_add(1, std::memory_order_relaxed);
        bound_open_handles();
      }
      take_given_up(*m_states[thread]);
    }
    close_given_up(*m_states[thread]);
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
    next_anchor->users.fetch_sub(1, std::memory_order_release);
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
  // The listing is taken a batch at a time, so that a directory of any size
  // takes no more memory than one batch.
  bool complete = true;
  const std::size_t directory_length = state.path.size();
  std::uint32_t index = 0;
  for (bool more = true; more;) {
    switch (state.reader.read_batch(fd)) {
      case DirectoryReader::Batch::entries:
        break;
      case DirectoryReader::Batch::end:
        more = false;
        continue;
      case DirectoryReader::Batch::failed:
        // What the batch gave before the failure is still reported.
        complete = false;
        more = false;
        break;
    }
    for (const DirectoryEntry entry : state.reader) {
      const std::uint32_t position = index++;
      if (cancelled()) {
        if (observer != nullptr) {
          observer->end_directory(thread, false);
        }
        std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
        lock_soon(lock);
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
  }
  if (observer != nullptr) {
    observer->end_directory(thread, complete);
  }
  return true;
}

}  // namespace koru
