#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "walk/directory_handle.h"
#include "walk/reopen_directory.h"
#include "walk/tree_walker.h"

// The handle budget of the walk: the directories kept open for the
// subdirectories waiting in the queue, closed when the budget is spent and
// reached again by ".." or by name when needed.

namespace koru {

TreeWalker::Kept* TreeWalker::keep(int fd, DirectoryId node, const DirectoryIdentity& identity,
                                   Kept* parent) {
  if (m_free_kept.empty()) {
    m_kept_pool.push_back(std::make_unique<Kept>());
    m_free_kept.push_back(m_kept_pool.back().get());
    m_free_kept.back()->slot = static_cast<std::uint32_t>(m_kept_pool.size() - 1);
  }
  Kept* kept = m_free_kept.back();
  m_free_kept.pop_back();
  // A record is free only once no thread uses its handle: `users` is 0.
  kept->fd = fd;
  kept->node = node;
  kept->depth = m_nodes[node].depth;
  kept->parent = parent;
  kept->refs = 1;
  kept->queued = 0;
  kept->first_task = 0;
  kept->sequence = ++m_kept_sequence;
  kept->dead = false;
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
  const Reopened up =
      open_ancestor(from_fd, from_depth - kept->depth, ExpectedDirectory{kept->identity});
  m_opens.fetch_add(up.opens, std::memory_order_relaxed);
  if (up.fd < 0) {
    return false;
  }
  kept->fd = up.fd;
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
  // Reopen from the nearest open ancestor, one component at a time, and
  // check the result against the identity seen when it was first opened.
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
  const std::size_t steps = m_reopen_chain.size();
  const ExpectedDirectory expected{kept->identity};
  const Reopened reached = open_by_names(base_fd, steps, [&](std::size_t i) {
    return NamedStep{m_nodes[m_reopen_chain[steps - 1 - i]].name, i + 1 == steps, expected};
  });
  m_opens.fetch_add(reached.opens, std::memory_order_relaxed);
  if (reached.fd < 0) {
    // Moved or replaced: what is left below it is skipped.
    kept->dead = true;
    return false;
  }
  kept->fd = reached.fd;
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
      if (kept->users.load(std::memory_order_acquire) > 0 || (kept->queued > 0) != with_queued) {
        ++candidate;
        continue;
      }
      m_given_up.push_back(kept->fd);
      kept->fd = -1;
      candidate = m_open.erase(candidate);
    }
  }
}

void TreeWalker::close_kept(Kept* kept) {
  if (kept->fd >= 0 && kept->fd != m_root_fd) {
    m_open.erase({kept->sequence, kept});
    m_given_up.push_back(kept->fd);
  }
  kept->fd = -1;
}

void TreeWalker::take_given_up(ThreadState& state) {
  // Swapped, not copied: once both have grown, no step allocates.
  state.closing.swap(m_given_up);
}

void TreeWalker::close_given_up(ThreadState& state) {
  for (const int fd : state.closing) {
    ::close(fd);
  }
  state.closing.clear();
}

}  // namespace koru
