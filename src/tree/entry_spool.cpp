#include "tree/entry_spool.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "util/os_error.h"

namespace koru {
namespace {

// A record: its whole length (8 bytes), the item of the directory (or of a
// root that is no directory), then its entries, each tagged.
//   item:  kind, read error, excluded (1 byte each), then asize, dsize, dev,
//          ino, nlink and mtime (8 bytes each)
//   entry: kTagEntry, item, name length (2 bytes), name
//   subdirectory: kTagSubdirectory, node (4 bytes)
constexpr std::size_t kLengthBytes = 8;
constexpr std::size_t kItemBytes = 3 + 6 * 8;
constexpr std::size_t kReadErrorOffset = kLengthBytes + 1;
constexpr unsigned char kTagEntry = 1;
constexpr unsigned char kTagSubdirectory = 2;
constexpr std::size_t kFlushBytes = std::size_t{1} << 16;
// Giving the tree back: each directory on the path reads its record through
// one of kWindows windows of kWindowBytes (the directory at depth d through
// window d % kWindows), first kFirstFill bytes, then twice as many at each
// refill; a directory whose window a deeper one took reads again from where
// it stopped, so memory stays bounded however deep the path.
constexpr std::size_t kWindows = 16;
constexpr std::size_t kWindowBytes = std::size_t{1} << 15;
constexpr std::size_t kFirstFill = std::size_t{1} << 12;
constexpr std::size_t kCopyBytes = std::size_t{1} << 16;
constexpr unsigned kThreadShift = 56;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kThreadShift) - 1;

// File system types whose files are the kernel's, not disk space.
bool on_kernel_filesystem(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) {
    return false;
  }
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x1cd1:      // devpts
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x6165676c:  // pstore
    case 0xcafe4a11:  // bpf
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case 0xde5e81e4:  // efivarfs
    case 0x42494e4d:  // binfmt_misc
    case 0xf97cff8c:  // selinuxfs
    case 0x6e736673:  // nsfs
      return true;
    default:
      return false;
  }
}

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

template <typename T>
T take(const char*& at) {
  T value{};
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

EntryKind kind_of(const struct stat& metadata) {
  if (S_ISDIR(metadata.st_mode)) {
    return EntryKind::directory;
  }
  return S_ISREG(metadata.st_mode) ? EntryKind::regular : EntryKind::other;
}

// True when the directory open as `fd` holds a CACHEDIR.TAG that begins
// with the standard signature of cache directory tags (bford.info/cachedir): a regular
// file, opened from the directory without following a link and without
// waiting on a pipe.
bool holds_cache_tag(int fd) {
  static constexpr std::string_view kSignature = "Signature: 8a477f597d28d172789f06886806bc55";
  const int tag = openat(fd, "CACHEDIR.TAG", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (tag < 0) {
    return false;
  }
  struct stat metadata {};
  char start[kSignature.size()] = {};
  std::size_t got = 0;
  if (fstat(tag, &metadata) == 0 && S_ISREG(metadata.st_mode)) {
    while (got < sizeof start) {
      const ssize_t read_now = pread(tag, start + got, sizeof start - got, static_cast<off_t>(got));
      if (read_now < 0 && errno == EINTR) {
        continue;
      }
      if (read_now <= 0) {
        break;
      }
      got += static_cast<std::size_t>(read_now);
    }
  }
  close(tag);
  return got == sizeof start && std::string_view(start, sizeof start) == kSignature;
}

void put_item(std::string& out, const struct stat& metadata, bool read_error, Exclusion excluded) {
  out.push_back(static_cast<char>(kind_of(metadata)));
  out.push_back(static_cast<char>(read_error ? 1 : 0));
  out.push_back(static_cast<char>(excluded));
  put<std::uint64_t>(out, static_cast<std::uint64_t>(metadata.st_size));
  // st_blocks counts 512-byte units; a value that would overflow saturates.
  const auto blocks = static_cast<std::uint64_t>(metadata.st_blocks);
  put<std::uint64_t>(out, blocks > UINT64_MAX / 512 ? UINT64_MAX : blocks * 512);
  put<std::uint64_t>(out, static_cast<std::uint64_t>(metadata.st_dev));
  put<std::uint64_t>(out, static_cast<std::uint64_t>(metadata.st_ino));
  put<std::uint64_t>(out, static_cast<std::uint64_t>(metadata.st_nlink));
  put<std::uint64_t>(
      out, metadata.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(metadata.st_mtim.tv_sec) : 0);
}

// Reads an item from kItemBytes bytes at `at`.
EntryInfo take_item(const char*& at) {
  EntryInfo info;
  info.kind = static_cast<EntryKind>(take<unsigned char>(at));
  info.read_error = take<unsigned char>(at) != 0;
  const auto excluded = take<unsigned char>(at);
  info.excluded = excluded <= static_cast<unsigned char>(Exclusion::firmlink)
                      ? static_cast<Exclusion>(excluded)
                      : Exclusion::pattern;
  info.asize = take<std::uint64_t>(at);
  info.dsize = take<std::uint64_t>(at);
  info.dev = take<std::uint64_t>(at);
  info.ino = take<std::uint64_t>(at);
  info.nlink = take<std::uint64_t>(at);
  info.mtime = take<std::uint64_t>(at);
  return info;
}

Result<void> write_exact(int fd, const char* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t written = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return make_error("cannot write the walk's scratch file: " + os_error_text(errno));
    }
    if (written == 0) {
      return make_error("cannot write the walk's scratch file: " + os_error_text(ENOSPC));
    }
    data += written;
    length -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

Result<void> read_exact(int fd, char* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t got = ::pread(fd, data, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return make_error("cannot read the walk's scratch file: " +
                        (got < 0 ? os_error_text(errno) : std::string("it ends early")));
    }
    data += got;
    length -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

// Copies the first `length` bytes of the file `from` to the file `to`.
Result<void> copy_scratch(int from, int to, std::uint64_t length) {
  std::unique_ptr<char[]> chunk(new char[kCopyBytes]);
  for (std::uint64_t at = 0; at < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kCopyBytes));
    Result<void> read = read_exact(from, chunk.get(), want, at);
    if (!read) {
      return read;
    }
    Result<void> written = write_exact(to, chunk.get(), want, at);
    if (!written) {
      return written;
    }
    at += want;
  }
  return {};
}

}  // namespace

// One thread's scratch file and what waits to be written to it.
struct alignas(64) EntrySpool::Stream {
  int fd = -1;
  std::string buffer;
  std::uint64_t flushed = 0;       // bytes in the file
  std::uint64_t record_start = 0;  // where the record being written begins
  std::optional<Error> failure;
  const std::function<Result<int>(std::size_t)>* open_fallback = nullptr;
  std::size_t fallbacks_tried = 0;
  bool muted = false;                   // the directory being written keeps no entries
  std::uint64_t last_dev = UINT64_MAX;  // the device of the last directory begun
  bool last_kernel = false;             // whether that is a kernel file system
  // For the exclusion patterns: the path below the root of the directory
  // being read, and scratch space.
  std::string path;
  std::vector<const char*> names;
  std::string candidate;
  std::string below;

  // Writes `length` bytes at `offset`; when the file takes no more, moves
  // what it holds to a fallback file and writes there.
  void write(const char* data, std::size_t length, std::uint64_t offset) {
    if (failure) {
      return;
    }
    Result<void> written = write_exact(fd, data, length, offset);
    while (!written && open_fallback != nullptr && *open_fallback) {
      Result<int> next = (*open_fallback)(fallbacks_tried++);
      if (!next) {
        break;
      }
      Result<void> moved = copy_scratch(fd, *next, flushed);
      if (moved) {
        moved = write_exact(*next, data, length, offset);
      }
      if (!moved) {
        ::close(*next);
        continue;
      }
      ::close(fd);
      fd = *next;
      written = Result<void>();
    }
    if (!written) {
      failure = std::move(written).error();
    }
  }

  void flush() {
    if (!buffer.empty()) {
      write(buffer.data(), buffer.size(), flushed);
    }
    flushed += buffer.size();
    buffer.clear();
  }

  // Overwrites bytes of the record being written, wherever they are now.
  void patch(std::uint64_t offset, const void* data, std::size_t length) {
    if (offset >= flushed) {
      std::memcpy(buffer.data() + (offset - flushed), data, length);
      return;
    }
    flush();
    write(static_cast<const char*>(data), length, offset);
  }

  // Writes out the buffer once it holds enough, so that a directory of any
  // size takes no more memory than that.
  void flush_when_full() {
    if (buffer.size() >= kFlushBytes) {
      flush();
    }
  }
};

Result<std::unique_ptr<EntrySpool>> EntrySpool::create(
    std::size_t threads, const std::function<Result<int>()>& open_scratch,
    std::function<Result<int>(std::size_t fallback)> open_fallback) {
  std::unique_ptr<EntrySpool> spool(new EntrySpool());
  spool->m_open_fallback = std::move(open_fallback);
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    Result<int> fd = open_scratch();
    if (!fd) {
      return make_error("cannot make a scratch file for the walk: " + fd.error().message);
    }
    spool->m_streams.push_back(std::make_unique<Stream>());
    spool->m_streams.back()->fd = *fd;
    spool->m_streams.back()->open_fallback = &spool->m_open_fallback;
  }
  return spool;
}

EntrySpool::~EntrySpool() {
  for (const std::unique_ptr<Stream>& stream : m_streams) {
    ::close(stream->fd);
  }
}

void EntrySpool::clear() {
  for (const std::unique_ptr<Stream>& stream : m_streams) {
    stream->buffer.clear();
    stream->flushed = 0;
    stream->last_dev = UINT64_MAX;
    if (::ftruncate(stream->fd, 0) != 0 && !stream->failure) {
      stream->failure = make_error("cannot empty the walk's scratch file: " + os_error_text(errno));
    }
  }
  m_index.clear();
}

void EntrySpool::begin_record(Stream& stream, std::size_t thread, DirectoryId node,
                              const struct stat& metadata, bool read_error, Exclusion excluded) {
  stream.record_start = stream.flushed + stream.buffer.size();
  put<std::uint64_t>(stream.buffer, 0);
  put_item(stream.buffer, metadata, read_error, excluded);
  const std::uint64_t place = (static_cast<std::uint64_t>(thread) << kThreadShift) |
                              ((stream.record_start + 1) & kOffsetMask);
  const std::lock_guard<std::mutex> lock(m_index_mutex);
  if (m_index.size() <= node) {
    m_index.resize(std::max<std::size_t>(node + 1, m_index.size() * 2), 0);
  }
  m_index[node] = place;
}

void EntrySpool::end_record(Stream& stream) {
  const std::uint64_t length = stream.flushed + stream.buffer.size() - stream.record_start;
  stream.patch(stream.record_start, &length, sizeof length);
  stream.flush_when_full();
}

bool EntrySpool::matches_pattern(Stream& stream, std::string_view name) const {
  std::string& candidate = stream.candidate;
  candidate.assign(name);
  std::string& below = stream.below;
  below = stream.path;
  if (!below.empty()) {
    below += '/';
  }
  below += name;
  for (const std::string& pattern : m_patterns) {
    // A pattern with a '/' is matched against the path below the root, one
    // without against the name alone.
    const bool on_path = pattern.find('/') != std::string::npos;
    if (fnmatch(pattern.c_str(), on_path ? below.c_str() : candidate.c_str(),
                on_path ? FNM_PATHNAME : 0) == 0) {
      return true;
    }
  }
  return false;
}

bool EntrySpool::is_kernel_filesystem(Stream& stream, const struct stat& metadata, int fd) const {
  if (m_kernel == KernelFilesystems::kept) {
    return false;
  }
  // One device is one file system: its type is asked once per run of
  // directories on it, not once per directory.
  const auto dev = static_cast<std::uint64_t>(metadata.st_dev);
  if (dev != stream.last_dev) {
    stream.last_dev = dev;
    stream.last_kernel = on_kernel_filesystem(fd);
  }
  return stream.last_kernel;
}

bool EntrySpool::begin_directory(std::size_t thread, DirectoryId node, const struct stat& metadata,
                                 int fd) {
  Stream& stream = *m_streams[thread];
  if (is_kernel_filesystem(stream, metadata, fd)) {
    begin_record(stream, thread, node, metadata, false, Exclusion::kernel_filesystem);
    stream.muted = true;
    return m_kernel == KernelFilesystems::walked_unlisted;
  }
  // The root gives the file system to stay on; the walk begins every other
  // directory after the root's.
  Exclusion left_out = Exclusion::none;
  if (node == 0) {
    m_root_dev.store(static_cast<std::uint64_t>(metadata.st_dev), std::memory_order_relaxed);
  } else if (m_one_filesystem && static_cast<std::uint64_t>(metadata.st_dev) !=
                                     m_root_dev.load(std::memory_order_relaxed)) {
    left_out = Exclusion::other_filesystem;
  } else if (m_exclude_caches && holds_cache_tag(fd)) {
    left_out = Exclusion::pattern;
  }
  if (!m_patterns.empty() && m_nodes != nullptr) {
    // The path below the root of the parent, for the directory's own name,
    // then the directory's, for its entries.
    std::vector<const char*>& names = stream.names;
    names.clear();
    for (DirectoryId at = node; at != 0; at = (*m_nodes)[at].parent) {
      names.push_back((*m_nodes)[at].name);
    }
    stream.path.clear();
    for (std::size_t i = names.size(); i > 1; --i) {
      if (!stream.path.empty()) {
        stream.path += '/';
      }
      stream.path += names[i - 1];
    }
    if (!names.empty()) {
      if (left_out == Exclusion::none && matches_pattern(stream, names.front())) {
        left_out = Exclusion::pattern;
      }
      if (!stream.path.empty()) {
        stream.path += '/';
      }
      stream.path += names.front();
    }
  }
  begin_record(stream, thread, node, metadata, false, left_out);
  stream.muted = left_out != Exclusion::none;
  return !stream.muted;
}

void EntrySpool::subdirectory(std::size_t thread, DirectoryId node) {
  Stream& stream = *m_streams[thread];
  if (stream.muted) {
    return;
  }
  stream.buffer.push_back(static_cast<char>(kTagSubdirectory));
  put<std::uint32_t>(stream.buffer, node);
  stream.flush_when_full();
}

void EntrySpool::entry(std::size_t thread, std::string_view name, const struct stat& metadata) {
  Stream& stream = *m_streams[thread];
  if (stream.muted) {
    return;
  }
  const Exclusion excluded =
      !m_patterns.empty() && matches_pattern(stream, name) ? Exclusion::pattern : Exclusion::none;
  std::string& buffer = stream.buffer;
  buffer.push_back(static_cast<char>(kTagEntry));
  put_item(buffer, metadata, false, excluded);
  put<std::uint16_t>(buffer, static_cast<std::uint16_t>(name.size()));
  buffer.append(name);
  stream.flush_when_full();
}

void EntrySpool::end_directory(std::size_t thread, bool complete) {
  Stream& stream = *m_streams[thread];
  stream.muted = false;
  if (!complete) {
    const char read_error = 1;
    stream.patch(stream.record_start + kReadErrorOffset, &read_error, 1);
  }
  end_record(stream);
}

void EntrySpool::unopened_directory(std::size_t thread, DirectoryId node,
                                    const struct stat& metadata) {
  Stream& stream = *m_streams[thread];
  begin_record(stream, thread, node, metadata, true, Exclusion::none);
  end_record(stream);
}

void EntrySpool::root_entry(const struct stat& metadata, bool unopened_directory) {
  Stream& stream = *m_streams[0];
  begin_record(stream, 0, 0, metadata, unopened_directory, Exclusion::none);
  end_record(stream);
}

// Reads the records of the directories on one path, each through a window
// of the file it lies in.
class EntrySpool::RecordReader {
 public:
  explicit RecordReader(const EntrySpool& spool) : m_spool(spool) {}

  // Starts the record of `node` at `depth` (the root's is 0) and reads its
  // item; `found` is false when the walk wrote none.
  Result<void> open(std::size_t depth, DirectoryId node, EntryInfo& item, bool& found) {
    found = node < m_spool.m_index.size() && m_spool.m_index[node] != 0;
    if (!found) {
      return {};
    }
    const std::uint64_t place = m_spool.m_index[node];
    const Stream& stream = *m_spool.m_streams[place >> kThreadShift];
    const std::uint64_t offset = (place & kOffsetMask) - 1;
    if (m_levels.size() <= depth) {
      m_levels.resize(depth + 1);
    }
    Level& level = m_levels[depth];
    level = Level{stream.fd, offset, stream.flushed, kFirstFill};
    // What the window holds may be of another thread's file.
    m_windows[depth % kWindows].owner = SIZE_MAX;
    const char* at = nullptr;
    Result<void> read = view(depth, kLengthBytes + kItemBytes, at);
    if (!read) {
      return read;
    }
    const auto length = take<std::uint64_t>(at);
    if (length < kLengthBytes + kItemBytes || length > stream.flushed - offset) {
      return make_error("the walk's scratch file is damaged");
    }
    level.end = offset + length;
    item = take_item(at);
    level.next = offset + kLengthBytes + kItemBytes;
    return {};
  }

  // True when the record at `depth` has nothing more.
  bool done(std::size_t depth) const { return m_levels[depth].next >= m_levels[depth].end; }

  // The next `length` bytes of the record at `depth`, through `at`, valid
  // until the next call; they count as read.
  Result<void> take_bytes(std::size_t depth, std::size_t length, const char*& at) {
    Level& level = m_levels[depth];
    if (length > level.end - level.next) {
      return make_error("the walk's scratch file is damaged");
    }
    Result<void> read = view(depth, length, at);
    level.next += length;
    return read;
  }

 private:
  struct Level {
    int fd = -1;
    std::uint64_t next = 0;  // offset in the file of the next byte to read
    std::uint64_t end = 0;   // end of the record, or of the file until its length is read
    std::size_t fill = 0;    // how much the next read of the window takes
  };
  struct Window {
    std::string bytes;
    std::uint64_t start = 0;  // offset in the file of bytes[0]
    std::size_t owner = SIZE_MAX;
  };

  // Makes `length` bytes at the level's next offset readable through `at`.
  Result<void> view(std::size_t depth, std::size_t length, const char*& at) {
    Level& level = m_levels[depth];
    Window& window = m_windows[depth % kWindows];
    if (window.owner != depth || level.next < window.start ||
        level.next + length > window.start + window.bytes.size()) {
      const std::uint64_t left = level.end - level.next;
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(left, std::max<std::size_t>(level.fill, length)));
      window.owner = SIZE_MAX;
      window.bytes.resize(want);
      Result<void> read = read_exact(level.fd, window.bytes.data(), want, level.next);
      if (!read) {
        return read;
      }
      window.start = level.next;
      window.owner = depth;
      level.fill = std::min(level.fill * 2, kWindowBytes);
    }
    at = window.bytes.data() + (level.next - window.start);
    return {};
  }

  const EntrySpool& m_spool;
  std::vector<Level> m_levels;  // one per directory on the path
  Window m_windows[kWindows];
};

Result<void> EntrySpool::replay(const DirectoryNodes& nodes, std::string_view root_name,
                                TreeSink& sink) {
  for (const std::unique_ptr<Stream>& stream : m_streams) {
    stream->flush();
    if (stream->failure) {
      return *stream->failure;
    }
  }
  RecordReader reader(*this);
  EntryInfo top;
  bool found = false;
  Result<void> read = reader.open(0, 0, top, found);
  if (!read) {
    return read;
  }
  if (!found) {
    // The root vanished before the walk could look at it.
    top = EntryInfo();
    top.kind = EntryKind::directory;
    top.read_error = true;
  }
  top.name = root_name;
  if (top.kind != EntryKind::directory || top.excluded != Exclusion::none) {
    sink.entry(top);
    return sink.failure() ? Result<void>(*sink.failure()) : Result<void>();
  }
  sink.begin_directory(top);
  if (!found) {
    sink.end_directory();
    return sink.failure() ? Result<void>(*sink.failure()) : Result<void>();
  }
  std::size_t depth = 1;
  while (depth > 0 && !sink.failure()) {
    const std::size_t level = depth - 1;
    if (reader.done(level)) {
      sink.end_directory();
      --depth;
      continue;
    }
    const char* at = nullptr;
    read = reader.take_bytes(level, 1, at);
    if (!read) {
      return read;
    }
    const auto tag = static_cast<unsigned char>(*at);
    if (tag == kTagEntry) {
      read = reader.take_bytes(level, kItemBytes + 2, at);
      if (!read) {
        return read;
      }
      EntryInfo info = take_item(at);
      const auto length = take<std::uint16_t>(at);
      read = reader.take_bytes(level, length, at);
      if (!read) {
        return read;
      }
      info.name = std::string_view(at, length);
      sink.entry(info);
      continue;
    }
    if (tag != kTagSubdirectory) {
      return make_error("the walk's scratch file is damaged");
    }
    read = reader.take_bytes(level, sizeof(std::uint32_t), at);
    if (!read) {
      return read;
    }
    const auto child = take<std::uint32_t>(at);
    EntryInfo info;
    read = reader.open(depth, child, info, found);
    if (!read) {
      return read;
    }
    if (!found) {
      continue;  // moved or removed before the walk reached it
    }
    info.name = nodes[child].name;
    if (info.excluded != Exclusion::none) {
      sink.entry(info);  // left unread: an item without entries
      continue;
    }
    sink.begin_directory(info);
    ++depth;
  }
  return sink.failure() ? Result<void>(*sink.failure()) : Result<void>();
}

}  // namespace koru
