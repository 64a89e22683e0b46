#include "scanner/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace koru {
namespace {

// Large batches keep the number of getdents64 calls per directory low.
constexpr std::size_t kBatchBytes = 64 * 1024;

// Layout of struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2),
// d_type (1), then the NUL-terminated name.
constexpr std::size_t kReclenOffset = 16;
constexpr std::size_t kTypeOffset = 18;
constexpr std::size_t kNameOffset = 19;

constexpr int kSubdirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

TreeWalker::TreeWalker(const std::atomic<bool>* cancel) : m_cancel(cancel), m_batch(kBatchBytes) {
  m_open.reserve(kMaxOpenDirectories);
}

TreeWalker::~TreeWalker() {
  for (std::size_t depth : m_open) {
    ::close(m_frames[depth].fd);
  }
}

bool TreeWalker::cancelled() const {
  return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed);
}

bool TreeWalker::walk(std::string_view root, FileVisitor visit) {
  m_root.assign(root);
  m_depth = 0;
  if (cancelled()) {
    return false;
  }
  struct stat metadata;
  if (::fstatat(AT_FDCWD, m_root.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;
  }
  int open_flags = kSubdirectoryFlags;
  if (S_ISREG(metadata.st_mode)) {
    m_path.assign(root);
    visit(m_path, metadata);
    return true;
  }
  if (S_ISLNK(metadata.st_mode)) {
    // Only the root's own link is followed. A link to anything but a
    // directory has nothing below it, and as an entry it is a link, not a file.
    if (::stat(m_root.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
      return true;
    }
    open_flags &= ~O_NOFOLLOW;
  } else if (!S_ISDIR(metadata.st_mode)) {
    return true;
  }
  m_root_flags = open_flags;
  const int fd = ::open(m_root.c_str(), open_flags);
  if (fd < 0) {
    return true;
  }
  m_path.assign(root);
  if (m_path.empty() || m_path.back() != '/') {
    m_path.push_back('/');
  }
  push_frame(0, fd);

  bool completed = true;
  while (m_depth > 0) {
    const std::size_t depth = m_depth - 1;
    Frame& frame = m_frames[depth];
    if (frame.cursor >= frame.names.size()) {
      close_frame(depth);
      --m_depth;
      continue;
    }
    const unsigned char type = static_cast<unsigned char>(frame.names[frame.cursor]);
    const char* name = frame.names.data() + frame.cursor + 1;
    const std::size_t name_length = std::strlen(name);
    frame.cursor += name_length + 2;
    if (cancelled()) {
      completed = false;
      break;
    }
    m_path.resize(frame.path_length);
    m_path.append(name, name_length);
    handle_entry(depth, type, visit);
  }
  while (m_depth > 0) {
    close_frame(--m_depth);
  }
  return completed;
}

void TreeWalker::handle_entry(std::size_t depth, unsigned char type, FileVisitor visit) {
  switch (type) {
    case DT_LNK:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      // Nothing that is counted can hide behind these types; no metadata call.
      return;
    case DT_DIR:
      open_subdirectory(depth);
      return;
    default:
      break;
  }
  const int parent_fd = directory_fd(depth);
  if (parent_fd < 0) {
    return;
  }
  const char* name = m_path.c_str() + m_frames[depth].path_length;
  struct stat metadata;
  if (::fstatat(parent_fd, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return;  // vanished or unreadable: skipped without a trace
  }
  if (S_ISREG(metadata.st_mode)) {
    visit(m_path, metadata);
  } else if (S_ISDIR(metadata.st_mode) && type == DT_UNKNOWN) {
    open_subdirectory(depth);
  }
}

void TreeWalker::open_subdirectory(std::size_t depth) {
  const int parent_fd = directory_fd(depth);
  if (parent_fd < 0) {
    return;
  }
  if (m_open.size() >= kMaxOpenDirectories) {
    evict_one();
  }
  const char* name = m_path.c_str() + m_frames[depth].path_length;
  // O_NOFOLLOW: a directory replaced by a symbolic link since it was listed
  // fails here with ELOOP or ENOTDIR instead of leading outside the tree.
  const int fd = ::openat(parent_fd, name, kSubdirectoryFlags);
  if (fd < 0) {
    return;
  }
  if (m_frames[depth].cursor >= m_frames[depth].names.size()) {
    // Nothing left to open or stat in the parent: free its handle for deeper levels.
    close_frame(depth);
  }
  m_path.push_back('/');
  push_frame(depth + 1, fd);
}

void TreeWalker::push_frame(std::size_t depth, int fd) {
  if (m_frames.size() <= depth) {
    m_frames.resize(depth + 1);
  }
  Frame& frame = m_frames[depth];
  frame.names.clear();
  frame.cursor = 0;
  frame.path_length = m_path.size();
  frame.name_offset = depth == 0 ? 0 : m_frames[depth - 1].path_length;
  frame.fd = fd;
  frame.identity_known = false;
  m_depth = depth + 1;
  register_fd(depth, fd);
  read_entries(frame);
}

void TreeWalker::read_entries(Frame& frame) {
  for (;;) {
    const long bytes = ::syscall(SYS_getdents64, frame.fd, m_batch.data(), m_batch.size());
    if (bytes <= 0) {
      return;  // end of directory, or an error: keep what was read
    }
    for (long offset = 0; offset < bytes;) {
      const char* record = m_batch.data() + offset;
      unsigned short record_length;
      std::memcpy(&record_length, record + kReclenOffset, sizeof record_length);
      if (record_length == 0) {
        return;  // a malformed batch would otherwise never advance
      }
      offset += record_length;
      const char* name = record + kNameOffset;
      if (is_dot_or_dot_dot(name)) {
        continue;
      }
      frame.names.push_back(record[kTypeOffset]);
      frame.names.append(name, std::strlen(name) + 1);
    }
  }
}

void TreeWalker::register_fd(std::size_t depth, int fd) {
  m_frames[depth].fd = fd;
  m_open.push_back(depth);
}

void TreeWalker::close_frame(std::size_t depth) {
  Frame& frame = m_frames[depth];
  if (frame.fd < 0) {
    return;
  }
  ::close(frame.fd);
  frame.fd = -1;
  m_open.erase(std::find(m_open.begin(), m_open.end(), depth));
}

void TreeWalker::evict_one() {
  // Handles are needed again deepest first, as the walk climbs back, so the
  // shallowest one is the one needed last.
  const auto oldest = std::min_element(m_open.begin(), m_open.end());
  Frame& frame = m_frames[*oldest];
  // The identity is taken now, while the handle still names the directory, so
  // that a reopened path can be checked against it.
  struct stat metadata;
  if (::fstat(frame.fd, &metadata) == 0) {
    frame.dev = metadata.st_dev;
    frame.ino = metadata.st_ino;
    frame.identity_known = true;
  }
  ::close(frame.fd);
  frame.fd = -1;
  m_open.erase(oldest);
}

int TreeWalker::directory_fd(std::size_t depth) {
  Frame& frame = m_frames[depth];
  if (frame.fd >= 0) {
    return frame.fd;
  }
  // Reopen from the nearest open ancestor, one component at a time, each
  // with O_NOFOLLOW and checked against the identity seen before closing.
  std::size_t level = depth;
  while (level > 0 && m_frames[level - 1].fd < 0) {
    --level;
  }
  int previous_fd = level > 0 ? m_frames[level - 1].fd : -1;
  for (; level <= depth; ++level) {
    Frame& current = m_frames[level];
    int fd;
    if (level == 0) {
      fd = ::open(m_root.c_str(), m_root_flags);
    } else {
      const std::string name =
          m_path.substr(current.name_offset, current.path_length - 1 - current.name_offset);
      fd = ::openat(previous_fd, name.c_str(), kSubdirectoryFlags);
    }
    // A level closed because nothing was left in it has no identity taken;
    // O_NOFOLLOW on the way and the check of the directory actually needed
    // keep the walk on the objects it was walking.
    struct stat metadata;
    const bool same = fd >= 0 && (!current.identity_known ||
                                  (::fstat(fd, &metadata) == 0 && metadata.st_dev == current.dev &&
                                   metadata.st_ino == current.ino));
    if (!same) {
      // The directory was moved or replaced: what is left of it and of the
      // directories below it is skipped.
      if (fd >= 0) {
        ::close(fd);
      }
      for (std::size_t dead = level; dead <= depth; ++dead) {
        m_frames[dead].cursor = m_frames[dead].names.size();
      }
      return -1;
    }
    if (m_open.size() >= kMaxOpenDirectories) {
      evict_one();
    }
    register_fd(level, fd);
    previous_fd = fd;
  }
  return previous_fd;
}

}  // namespace koru
