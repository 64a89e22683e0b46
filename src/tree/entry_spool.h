#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/tree_sink.h"
#include "util/result.h"
#include "walk/directory_nodes.h"
#include "walk/entry_observer.h"

namespace koru {

// Keeps every entry a walk reports, on any number of threads, in scratch
// files (one per thread, so the threads never wait for each other), and
// gives the tree back depth first in the order of the sequential walk: each
// directory's entries in listing order, a subdirectory's tree where its entry
// stands. In memory it keeps 8 bytes per directory and one buffer of
// 64 KiB per thread, however large a directory; giving the tree
// back reads the records of the directories on one path in pieces, within
// half a megabyte however deep the path.
class EntrySpool : public EntryObserver {
 public:
  // Opens one scratch file per thread with `open_scratch`, which returns an
  // empty file open for reading and writing that vanishes when closed.
  // When writing to a scratch file fails (its file system is full, say),
  // what it holds moves to the file `open_fallback(0)` gives, then to that
  // of `open_fallback(1)`, and so on until one takes it or the function
  // fails; without it the write's error stands. It is called from the
  // walking threads, each for its own file.
  static Result<std::unique_ptr<EntrySpool>> create(
      std::size_t threads, const std::function<Result<int>()>& open_scratch,
      std::function<Result<int>(std::size_t fallback)> open_fallback = {});
  ~EntrySpool() override;
  EntrySpool(const EntrySpool&) = delete;
  EntrySpool& operator=(const EntrySpool&) = delete;

  // Leaves unread the directories of kernel file systems (/proc, /sys and
  // the like), marking them excluded: their sizes are not disk space.
  void skip_kernel_filesystems(bool skip) {
    m_kernel = skip ? KernelFilesystems::unread : KernelFilesystems::kept;
  }

  // Marks the directories of kernel file systems excluded and keeps nothing
  // below them, but lets the walk read them for whatever else counts the
  // walk (the scan's figures).
  void exclude_kernel_filesystems() { m_kernel = KernelFilesystems::walked_unlisted; }

  // Leaves unread, marked as on another file system, the directories on a
  // device other than the root's.
  void stay_on_one_filesystem(bool stay) { m_one_filesystem = stay; }

  // Leaves unread, marked as excluded, the directories holding a
  // CACHEDIR.TAG with the standard signature (the root excepted).
  void exclude_caches(bool exclude) { m_exclude_caches = exclude; }

  // Leaves out, marked as excluded, the entries matching one of `patterns`
  // (shell globs on the name, or with a '/' on the path below the root),
  // directories unread; `nodes` are the walker's, for the paths.
  void exclude_patterns(std::vector<std::string> patterns, const DirectoryNodes* nodes) {
    m_patterns = std::move(patterns);
    m_nodes = nodes;
  }

  // Forgets the last walk, ready for the next.
  void clear();

  // Feeds the tree of the last walk to `sink`, its top item named
  // `root_name`, with `nodes` the walker's directories of that walk. Fails
  // with the first error of the scratch files or of the sink. A walk that
  // met nothing (a root that vanished) feeds nothing.
  Result<void> replay(const DirectoryNodes& nodes, std::string_view root_name, TreeSink& sink);

  bool begin_directory(std::size_t thread, DirectoryId node, const struct stat& metadata,
                       int fd) override;
  void subdirectory(std::size_t thread, DirectoryId node) override;
  void entry(std::size_t thread, std::string_view name, const struct stat& metadata) override;
  void end_directory(std::size_t thread, bool complete) override;
  void unopened_directory(std::size_t thread, DirectoryId node,
                          const struct stat& metadata) override;
  void root_entry(const struct stat& metadata, bool unopened_directory) override;

 private:
  struct Stream;
  class RecordReader;

  enum class KernelFilesystems { kept, unread, walked_unlisted };

  EntrySpool() = default;
  void begin_record(Stream& stream, std::size_t thread, DirectoryId node,
                    const struct stat& metadata, bool read_error, Exclusion excluded);
  void end_record(Stream& stream);
  bool is_kernel_filesystem(Stream& stream, const struct stat& metadata, int fd) const;
  bool matches_pattern(Stream& stream, std::string_view name) const;

  std::vector<std::unique_ptr<Stream>> m_streams;
  KernelFilesystems m_kernel = KernelFilesystems::kept;
  bool m_one_filesystem = false;
  bool m_exclude_caches = false;
  std::atomic<std::uint64_t> m_root_dev{0};
  std::vector<std::string> m_patterns;
  const DirectoryNodes* m_nodes = nullptr;
  std::function<Result<int>(std::size_t)> m_open_fallback;
  std::mutex m_index_mutex;
  std::vector<std::uint64_t> m_index;  // by directory: thread and offset + 1; guarded while walking
};

}  // namespace koru
