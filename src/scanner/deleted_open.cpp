/*
 * Finds regular files that have lost their last link but are still open or mapped, by walking a
 * proc directory. find_deleted_open lists the processes once and splits the names into runs, one
 * per thread; read_process collects matches into the share of its own run, so the threads need no
 * lock. After the workers are joined, the shares are merged by device and inode, since processes
 * of different runs may hold the same file. The result is then sorted, holders by pid and files
 * within each device.
 */
#include "scanner/deleted_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "domain/byte_counts.h"
#include "util/unique_fd.h"
#include "util/utf8.h"
#include "walk/directory_reader.h"

namespace koru {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Reads a small file below `dir` whole; empty when it cannot be read.
std::string read_small(int dir, const char* name) {
  const UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::string text;
  if (fd.get() < 0) {
    return text;
  }
  std::array<char, 4096> buffer;
  for (;;) {
    // Reads to the end instead of asking for a size, since files under /proc commonly report a
    // size of 0. An error midway keeps what was read before it.
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got <= 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
    // The check follows the append, so the text can reach 65536 + 4096 = 69632 bytes but no more.
    if (text.size() > 65536) {
      break;
    }
  }
  return text;
}

// The real user id from a status text, or nullopt.
std::optional<std::uint64_t> real_uid(std::string_view status) {
  // The newline in the pattern ties the match to the start of a line. Of the ids on that line the
  // real one comes first, and from_chars stops at the tab after it: "Uid:\t1000\t0" gives 1000.
  const std::size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t begin = at + 5;
  while (begin < status.size() && (status[begin] == '\t' || status[begin] == ' ')) {
    ++begin;
  }
  std::uint64_t uid = 0;
  const auto parsed = std::from_chars(status.data() + begin, status.data() + status.size(), uid);
  if (parsed.ec != std::errc{}) {
    return std::nullopt;
  }
  return uid;
}

struct Found {
  DeletedOpenFile file;
  dev_t dev;
  ino_t ino;
};

// What one thread found in its share of the processes.
struct ProcessShare {
  // Maps a file to its index in `found`; an index stays valid when the vector grows, a pointer
  // would not.
  absl::flat_hash_map<std::pair<dev_t, ino_t>, std::size_t> by_inode;
  std::vector<Found> found;
  DirectoryReader entries;
  std::string link = std::string(4096, '\0');
};

// Reads the open files and mappings of the process `name` (its pid as text).
void read_process(int proc_fd, const std::string& name, const absl::flat_hash_set<dev_t>& devices,
                  ProcessShare& share) {
  std::int64_t pid = 0;
  const char* const end = name.data() + name.size();
  // The whole name must be a positive number, which drops entries such as "self". A number too
  // large for pid leaves it at 0 and is dropped as well.
  if (std::from_chars(name.data(), end, pid).ptr != end || pid <= 0) {
    return;
  }
  // Later opens go through this descriptor and not through the pid, so a new process that gets the
  // same pid cannot be mixed in.
  const UniqueFd process_fd(
      ::openat(proc_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (process_fd.get() < 0) {
    return;  // exited
  }
  // The command and uid are read at the first matching file, so a process without one costs no
  // extra reads.
  bool holder_known = false;
  FileHolder holder{pid, {}, 0};
  for (const char* list : {"fd", "map_files"}) {
    const UniqueFd list_fd(
        ::openat(process_fd.get(), list, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (list_fd.get() < 0 || !share.entries.read(list_fd.get())) {
      continue;  // exited, or not ours to read
    }
    for (const DirectoryEntry entry : share.entries) {
      // The link count must be 0: a file that lost one name but still has another hard link is not
      // counted.
      struct stat metadata;
      // Following the link reaches the open file itself, named or not.
      if (::fstatat(list_fd.get(), entry.name.data(), &metadata, 0) != 0 ||
          !S_ISREG(metadata.st_mode) || metadata.st_nlink != 0 ||
          !devices.contains(metadata.st_dev)) {
        continue;
      }
      if (!holder_known) {
        std::string comm = read_small(process_fd.get(), "comm");
        if (!comm.empty() && comm.back() == '\n') {
          comm.pop_back();
        }
        const std::optional<std::uint64_t> uid = real_uid(read_small(process_fd.get(), "status"));
        if (!uid) {
          // Nothing of this process is in the share yet, as the holder is needed before the first
          // entry is added, so leaving here records no half-read process.
          return;  // exited while read
        }
        holder.command = lossy_utf8(comm);
        holder.uid = *uid;
        holder_known = true;
      }
      // The index stored is the one the new entry will get, so an insertion must be followed by
      // exactly one push_back to `found`.
      const auto [slot, inserted] = share.by_inode.try_emplace(
          std::pair(metadata.st_dev, metadata.st_ino), share.found.size());
      if (inserted) {
        // Only the first sighting reads the link; if that fails, the file is kept with an empty
        // path.
        const ssize_t length =
            ::readlinkat(list_fd.get(), entry.name.data(), share.link.data(), share.link.size());
        DeletedOpenFile file;
        file.path = lossy_utf8(deleted_file_name(
            length > 0 ? share.link.substr(0, static_cast<std::size_t>(length)) : std::string()));
        // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
        // 4096 bytes.
        file.physical_bytes = saturating_mul(static_cast<std::uint64_t>(metadata.st_blocks), 512);
        file.logical_bytes = static_cast<std::uint64_t>(metadata.st_size);
        share.found.push_back(Found{std::move(file), metadata.st_dev, metadata.st_ino});
      }
      std::vector<FileHolder>& holders = share.found[slot->second].file.holders;
      // A process may hold a file through several descriptors and a mapping. A share handles one
      // process at a time, so checking the last holder is enough to list the pid once.
      if (holders.empty() || holders.back().pid != pid) {
        holders.push_back(holder);
      }
    }
  }
}

}  // namespace

// Takes off one suffix only, so a file really named "a (deleted)", shown as "a (deleted)
// (deleted)", keeps its own name.
std::string deleted_file_name(std::string link_text) {
  if (link_text.size() >= kDeletedSuffix.size() &&
      std::string_view(link_text).substr(link_text.size() - kDeletedSuffix.size()) ==
          kDeletedSuffix) {
    link_text.resize(link_text.size() - kDeletedSuffix.size());
  }
  return link_text;
}

DeletedOpenScan find_deleted_open(const std::string& proc,
                                  const absl::flat_hash_set<dev_t>& devices, std::size_t threads) {
  DeletedOpenScan scan;
  const UniqueFd proc_fd(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc_fd.get() < 0) {
    return scan;
  }
  DirectoryReader listing;
  if (!listing.read(proc_fd.get())) {
    return scan;
  }
  // Set only once the listing is read, so that an empty result can be told from a failed one.
  scan.checked = true;
  std::vector<std::string> names;
  for (const DirectoryEntry process : listing) {
    names.emplace_back(process.name);
  }
  // The cost is the kernel's, resolving each descriptor: it spreads over
  // threads, each taking a run of processes in listing order.
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(names.size() / 64, 1));
  // One share per thread, and at least 64 names to a thread unless there is just one: 200 names
  // with 8 threads asked for give 200 / 64 = 3 shares. The vector must not be resized while the
  // workers run.
  std::vector<ProcessShare> shares(threads);
  const auto run = [&](std::size_t index) {
    // Neighbouring runs meet without gap or overlap: 200 names over 3 threads split at 0, 66, 133
    // and 200.
    const std::size_t begin = names.size() * index / threads;
    const std::size_t end = names.size() * (index + 1) / threads;
    for (std::size_t i = begin; i < end; ++i) {
      read_process(proc_fd.get(), names[i], devices, shares[index]);
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      workers.emplace_back(run, i);
    } catch (const std::system_error&) {
      run(i);  // no thread to be had: this one takes the share
    }
  }
  // The calling thread does share 0 itself. The shares may be read only after the joins below.
  run(0);
  for (std::thread& worker : workers) {
    worker.join();
  }
  // Merged in listing order: a file keeps the name its first holder showed.
  absl::flat_hash_map<std::pair<dev_t, ino_t>, std::size_t> by_inode;
  std::vector<Found> found;
  for (ProcessShare& share : shares) {
    for (Found& entry : share.found) {
      const auto [slot, inserted] =
          by_inode.try_emplace(std::pair(entry.dev, entry.ino), found.size());
      if (inserted) {
        found.push_back(std::move(entry));
      } else {
        std::vector<FileHolder>& holders = found[slot->second].file.holders;
        holders.insert(holders.end(), entry.file.holders.begin(), entry.file.holders.end());
      }
    }
  }
  for (Found& entry : found) {
    // Neither the listing nor the merge promises pid order, so it is made here.
    std::sort(entry.file.holders.begin(), entry.file.holders.end(),
              [](const FileHolder& a, const FileHolder& b) { return a.pid < b.pid; });
    scan.files[entry.dev].push_back(std::move(entry.file));
  }
  for (auto& [dev, files] : scan.files) {
    std::sort(files.begin(), files.end(), gap_order_less<DeletedOpenFile>);
  }
  return scan;
}

}  // namespace koru
