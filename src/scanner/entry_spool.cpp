/*
 * Turns the reports of a walk into records in scratch files, one file per thread, and later reads
 * them back as a single depth-first stream. While the walk runs, a directory's begin, entry,
 * subdirectory and end calls append one record to the calling thread's Stream, and m_index maps
 * the directory id to that record's thread and offset. Stream holds a single record_start, so a
 * thread must end one record before it begins another. After the walk, replay flushes the streams,
 * starts at the record of directory 0 and descends wherever a record names a subdirectory. Write
 * errors are held in the stream until replay returns them.
 */
#include "scanner/entry_spool.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/os_error.h"

namespace koru {
namespace {

// A record: its whole length (8 bytes), the item of the directory (or of a
// root that is no directory), then its entries, each tagged.
//   item:  kind, read error, excluded (1 byte each), then asize, dsize, dev,
//          ino and nlink (8 bytes each)
//   entry: kTagEntry, item, name length (2 bytes), name
//   subdirectory: kTagSubdirectory, node (4 bytes)
constexpr std::size_t kLengthBytes = 8;
// Three flag bytes and five 8-byte numbers make 43 bytes. With the length in front, a record
// without entries takes 51 bytes, the least that read_record accepts.
constexpr std::size_t kItemBytes = 3 + 5 * 8;
// The read error is the item's second byte, so it stands at byte 9 of a record, where
// end_directory patches it.
constexpr std::size_t kReadErrorOffset = kLengthBytes + 1;
constexpr unsigned char kTagEntry = 1;
constexpr unsigned char kTagSubdirectory = 2;
constexpr std::size_t kFlushBytes = std::size_t{1} << 18;
// An index value keeps the thread in its top 8 bits and the offset + 1 in the low 56. Thread 2 at
// offset 100 gives (2 << 56) | 101. Thread numbers must therefore stay below 256.
constexpr unsigned kThreadShift = 56;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kThreadShift) - 1;

// File system types whose files are the kernel's, not disk space.
bool is_kernel_filesystem(int fd) {
  struct statfs info;
  // If the type cannot be learned, the directory counts as an ordinary one and is read.
  if (::fstatfs(fd, &info) != 0) {
    return false;
  }
  // Where f_type is a signed 32-bit word, a value with its top bit set, such as 0xcafe4a11, would
  // be negative; the cast makes it match its label.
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

// Appends the value's bytes in the host's own order and without padding. take must read the same
// types in the same sequence.
template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

// A value that would run past the end reads as zero, but `at` still advances. A cut entry
// therefore fails the name length check in replay.
template <typename T>
T take(const std::string& in, std::size_t& at) {
  T value{};
  if (at + sizeof value <= in.size()) {
    std::memcpy(&value, in.data() + at, sizeof value);
  }
  at += sizeof value;
  return value;
}

// Whatever is neither a directory nor a regular file, such as a socket or a device, becomes
// `other`.
EntryKind kind_of(const struct stat& metadata) {
  if (S_ISDIR(metadata.st_mode)) {
    return EntryKind::directory;
  }
  return S_ISREG(metadata.st_mode) ? EntryKind::regular : EntryKind::other;
}

// The order and widths here must agree with take_item, kItemBytes and kReadErrorOffset; a change
// to one needs a change to the others.
void put_item(std::string& out, const struct stat& metadata, bool read_error, bool excluded) {
  out.push_back(static_cast<char>(kind_of(metadata)));
  out.push_back(static_cast<char>(read_error ? 1 : 0));
  out.push_back(static_cast<char>(excluded ? 1 : 0));
  put<std::uint64_t>(out, static_cast<std::uint64_t>(metadata.st_size));
  // st_blocks counts 512-byte units; a value that would overflow saturates.
  const auto blocks = static_cast<std::uint64_t>(metadata.st_blocks);
  // 8 blocks become 4096 bytes; from 2^55 blocks on, the product would not fit in 64 bits.
  put<std::uint64_t>(out, blocks > UINT64_MAX / 512 ? UINT64_MAX : blocks * 512);
  put<std::uint64_t>(out, static_cast<std::uint64_t>(metadata.st_dev));
  put<std::uint64_t>(out, static_cast<std::uint64_t>(metadata.st_ino));
  put<std::uint64_t>(out, static_cast<std::uint64_t>(metadata.st_nlink));
}

// Leaves the name unset, because it lies outside the item: replay takes it from the entry's tail,
// from the directory nodes or from root_name.
EntryInfo take_item(const std::string& in, std::size_t& at) {
  EntryInfo info;
  info.kind = static_cast<EntryKind>(take<unsigned char>(in, at));
  info.read_error = take<unsigned char>(in, at) != 0;
  // The stored byte says just yes or no; begin_directory sets it for kernel file systems alone, so
  // the reason can be restored from it.
  info.excluded = take<unsigned char>(in, at) != 0 ? Exclusion::kernel_filesystem : Exclusion::none;
  info.asize = take<std::uint64_t>(in, at);
  info.dsize = take<std::uint64_t>(in, at);
  info.dev = take<std::uint64_t>(in, at);
  info.ino = take<std::uint64_t>(in, at);
  info.nlink = take<std::uint64_t>(in, at);
  return info;
}

// pwrite may take fewer bytes than asked, so the loop goes on with the rest. The explicit offset
// lets patch rewrite earlier bytes without disturbing a file position.
Result<void> write_exact(int fd, const char* data, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t written = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return make_error("cannot write the walk's scratch file: " + os_error_text(errno));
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
    // pread returns 0 at the end of the file. That has to be an error here, since trying again
    // would loop forever.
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

}  // namespace

// One thread's scratch file and what waits to be written to it.
struct alignas(64) EntrySpool::Stream {
  int fd = -1;
  std::string buffer;
  // This is also the file offset at which the buffer's first byte will land, so the next byte
  // appended has offset flushed + buffer.size().
  std::uint64_t flushed = 0;       // bytes in the file
  std::uint64_t record_start = 0;  // where the record being written begins
  std::optional<Error> failure;

  // After a failure the buffer is dropped but `flushed` still advances. Offsets stay consistent
  // and memory does not pile up while the walk goes on; replay then returns the first failure.
  void flush() {
    if (!failure && !buffer.empty()) {
      Result<void> written = write_exact(fd, buffer.data(), buffer.size(), flushed);
      if (!written) {
        failure = std::move(written).error();
      }
    }
    flushed += buffer.size();
    buffer.clear();
  }

  // Overwrites bytes of the record being written, wherever they are now.
  void patch(std::uint64_t offset, const void* data, std::size_t length) {
    // With 1000 bytes flushed, offset 1008 is index 8 of the buffer. The patched range must
    // already have been appended, as the copy does not grow the buffer.
    if (offset >= flushed) {
      std::memcpy(buffer.data() + (offset - flushed), data, length);
      return;
    }
    flush();
    if (!failure) {
      Result<void> written = write_exact(fd, static_cast<const char*>(data), length, offset);
      if (!written) {
        failure = std::move(written).error();
      }
    }
  }
};

Result<std::unique_ptr<EntrySpool>> EntrySpool::create(
    std::size_t threads, const std::function<Result<int>()>& open_scratch) {
  std::unique_ptr<EntrySpool> spool(new EntrySpool());
  // At least one stream is made even for zero threads, because root_entry writes to stream 0.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    Result<int> fd = open_scratch();
    if (!fd) {
      // Leaving here destroys the spool, whose destructor closes the descriptors opened so far.
      return make_error("cannot make a scratch file for the walk: " + fd.error().message);
    }
    spool->m_streams.push_back(std::make_unique<Stream>());
    spool->m_streams.back()->fd = *fd;
  }
  return spool;
}

EntrySpool::~EntrySpool() {
  for (const std::unique_ptr<Stream>& stream : m_streams) {
    ::close(stream->fd);
  }
}

// Takes no lock, so no thread may still be reporting. Unwritten bytes are dropped, and offsets
// start again at 0 to match the emptied file.
void EntrySpool::clear() {
  for (const std::unique_ptr<Stream>& stream : m_streams) {
    stream->buffer.clear();
    stream->flushed = 0;
    if (::ftruncate(stream->fd, 0) != 0 && !stream->failure) {
      stream->failure = make_error("cannot empty the walk's scratch file: " + os_error_text(errno));
    }
  }
  m_index.clear();
}

void EntrySpool::begin_record(Stream& stream, std::size_t thread, DirectoryId node,
                              const struct stat& metadata, bool read_error, bool excluded) {
  // The offset the record will have in the file, even though its bytes are still in the buffer.
  stream.record_start = stream.flushed + stream.buffer.size();
  // Holds the place of the length, which is known when end_record patches it in.
  put<std::uint64_t>(stream.buffer, 0);
  put_item(stream.buffer, metadata, read_error, excluded);
  // Adding 1 keeps 0 free to mean "no record": the first record of thread 0, at offset 0, is
  // stored as 1.
  const std::uint64_t place = (static_cast<std::uint64_t>(thread) << kThreadShift) |
                              ((stream.record_start + 1) & kOffsetMask);
  // The index is shared by the walking threads; the streams need no lock, since a thread appends
  // just to its own.
  const std::lock_guard<std::mutex> lock(m_index_mutex);
  if (m_index.size() <= node) {
    // Doubling keeps the number of resizes low: with 4 slots, node 5 gives 8 slots and node 100
    // gives 101. New slots are 0, so they read as having no record.
    m_index.resize(std::max<std::size_t>(node + 1, m_index.size() * 2), 0);
  }
  m_index[node] = place;
}

void EntrySpool::end_record(Stream& stream) {
  // The length counts its own 8 bytes, so a directory without entries gets 51.
  const std::uint64_t length = stream.flushed + stream.buffer.size() - stream.record_start;
  stream.patch(stream.record_start, &length, sizeof length);
  // The limit of 262144 bytes is tested between records, so a single large directory may grow the
  // buffer beyond it.
  if (stream.buffer.size() >= kFlushBytes) {
    stream.flush();
  }
}

bool EntrySpool::begin_directory(std::size_t thread, DirectoryId node, const struct stat& metadata,
                                 int fd) {
  // An excluded directory still gets a record, which lets replay show it as an item; the false
  // result tells the walker not to read it.
  const bool excluded = m_skip_kernel && is_kernel_filesystem(fd);
  begin_record(*m_streams[thread], thread, node, metadata, false, excluded);
  return !excluded;
}

void EntrySpool::subdirectory(std::size_t thread, DirectoryId node) {
  std::string& buffer = m_streams[thread]->buffer;
  buffer.push_back(static_cast<char>(kTagSubdirectory));
  // Only the id is stored. The child's item and entries stand in its own record, which may be in
  // another thread's file.
  put<std::uint32_t>(buffer, node);
}

void EntrySpool::entry(std::size_t thread, std::string_view name, const struct stat& metadata) {
  std::string& buffer = m_streams[thread]->buffer;
  buffer.push_back(static_cast<char>(kTagEntry));
  put_item(buffer, metadata, false, false);
  // Two bytes hold lengths up to 65535, well above the 255 bytes that Linux allows for a file
  // name.
  put<std::uint16_t>(buffer, static_cast<std::uint16_t>(name.size()));
  buffer.append(name);
}

void EntrySpool::end_directory(std::size_t thread, bool complete) {
  Stream& stream = *m_streams[thread];
  if (!complete) {
    const char read_error = 1;
    // Must come before end_record, which may flush the buffer and turn this patch into a write to
    // the file.
    stream.patch(stream.record_start + kReadErrorOffset, &read_error, 1);
  }
  end_record(stream);
}

void EntrySpool::unopened_directory(std::size_t thread, DirectoryId node,
                                    const struct stat& metadata) {
  Stream& stream = *m_streams[thread];
  // The record is an item with its read error set and no entries, so replay opens and closes the
  // directory at once.
  begin_record(stream, thread, node, metadata, true, false);
  end_record(stream);
}

void EntrySpool::root_entry(const struct stat& metadata, bool unopened_directory) {
  Stream& stream = *m_streams[0];
  // Uses thread 0 and directory 0 because replay looks for the top item at id 0.
  begin_record(stream, 0, 0, metadata, unopened_directory, false);
  end_record(stream);
}

Result<void> EntrySpool::read_record(DirectoryId node, std::string& record, bool& found) const {
  // A directory without a record is no error: the call succeeds with `found` false and leaves
  // `record` as it was.
  found = node < m_index.size() && m_index[node] != 0;
  if (!found) {
    return {};
  }
  const std::uint64_t place = m_index[node];
  const Stream& stream = *m_streams[place >> kThreadShift];
  const std::uint64_t offset = (place & kOffsetMask) - 1;
  std::uint64_t length = 0;
  Result<void> read =
      read_exact(stream.fd, reinterpret_cast<char*>(&length), sizeof length, offset);
  if (!read) {
    return read;
  }
  // Checked before the resize, so that a wrong length cannot ask for a huge buffer or a read past
  // the written bytes.
  if (length < kLengthBytes + kItemBytes || length > stream.flushed - offset) {
    return make_error("the walk's scratch file is damaged");
  }
  // The length field is read again with the rest, so that offsets within `record` count from the
  // record's start.
  record.resize(length);
  return read_exact(stream.fd, record.data(), length, offset);
}

Result<void> EntrySpool::replay(const DirectoryNodes& nodes, std::string_view root_name,
                                TreeSink& sink) {
  for (const std::unique_ptr<Stream>& stream : m_streams) {
    // read_record reads from the files alone, so records still in a buffer must be written out
    // first.
    stream->flush();
    if (stream->failure) {
      return *stream->failure;
    }
  }
  // One record per directory on the path from the root to the directory
  // being fed, with how far it has been fed; the buffers are reused.
  std::vector<std::string> records(1);
  std::vector<std::size_t> positions(1, 0);
  bool found = false;
  Result<void> read = read_record(0, records[0], found);
  if (!read) {
    return read;
  }
  EntryInfo top;
  if (found) {
    positions[0] = kLengthBytes;
    top = take_item(records[0], positions[0]);
  } else {
    // The root vanished before the walk could look at it.
    top.kind = EntryKind::directory;
    top.read_error = true;
    // With an empty record and position 0, the loop below closes the root in its first turn.
    records[0].clear();
  }
  top.name = root_name;
  // A root that is a file, or an excluded directory, is fed as one item, with no begin or end.
  if (top.kind != EntryKind::directory || top.excluded != Exclusion::none) {
    sink.entry(top);
    return sink.failure() ? Result<void>(*sink.failure()) : Result<void>();
  }
  sink.begin_directory(top);
  // Counts the directories now open; the innermost one is at index depth - 1.
  std::size_t depth = 1;
  while (depth > 0 && !sink.failure()) {
    // These references are good for one turn only, since growing the vectors below can move their
    // elements.
    std::string& record = records[depth - 1];
    std::size_t& at = positions[depth - 1];
    // The directory is fed to its end. The parent's position already stands behind the
    // subdirectory's tag and id, so the next turn goes on with its next entry.
    if (at >= record.size()) {
      sink.end_directory();
      --depth;
      continue;
    }
    const auto tag = static_cast<unsigned char>(record[at++]);
    if (tag == kTagEntry) {
      EntryInfo info = take_item(record, at);
      const auto length = take<std::uint16_t>(record, at);
      if (at + length > record.size()) {
        return make_error("the walk's scratch file is damaged");
      }
      // The view points into a buffer that a later directory reuses, so a sink that keeps the name
      // must copy it.
      info.name = std::string_view(record).substr(at, length);
      at += length;
      sink.entry(info);
      continue;
    }
    if (tag != kTagSubdirectory) {
      return make_error("the walk's scratch file is damaged");
    }
    const auto child = take<std::uint32_t>(record, at);
    if (records.size() <= depth) {
      records.emplace_back();
      positions.push_back(0);
    }
    read = read_record(child, records[depth], found);
    if (!read) {
      return read;
    }
    if (!found) {
      continue;  // moved or removed before the walk reached it
    }
    positions[depth] = kLengthBytes;
    EntryInfo info = take_item(records[depth], positions[depth]);
    info.name = nodes[child].name;
    if (info.excluded != Exclusion::none) {
      sink.entry(info);  // left unread: an item without entries
      continue;
    }
    sink.begin_directory(info);
    ++depth;
  }
  // The loop also stops when the sink fails, in which case some directories were never ended.
  return sink.failure() ? Result<void>(*sink.failure()) : Result<void>();
}

}  // namespace koru
