/*
 * Measures what the scan roots did not reach on each target device: files outside the roots, and
 * files hidden beneath mount points. walk_gap_parts copies a target's mount without its submounts,
 * tells the blocks object which directories to keep out, then runs one PartWalk for the outside
 * and one for each hidden directory. If the copy is refused, the live tree is walked for the
 * outside part alone. The walks share one ChargedInodes, which keeps an inode from being charged
 * twice across them.
 */
#include "scanner/gap_walks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "domain/byte_counts.h"
#include "model/directory_tree.h"
#include "scanner/directory_sums.h"
#include "util/path.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace koru {
namespace {

// From linux/mount.h, which cannot be included beside sys/mount.h.
constexpr unsigned int kOpenTreeClone = 1;

// A detached copy of the mount at `mount`, without what is mounted on it,
// never attached anywhere: it goes when the handle closes.
UniqueFd clone_mount(const std::string& mount) {
  // AT_RECURSIVE is left out, which is what uncovers the directories beneath the mount points. On
  // failure the handle holds -1, which the caller tests for.
  return UniqueFd(static_cast<int>(
      ::syscall(SYS_open_tree, AT_FDCWD, mount.c_str(), kOpenTreeClone | O_CLOEXEC)));
}

// Opens `relative` (components separated by '/') below `base` one component
// at a time without following links, so a planted link cannot lead out.
UniqueFd open_beneath(int base, std::string_view relative) {
  // Opening "." gives a handle of its own, leaving `base` with the caller; an empty `relative`
  // yields `base` itself.
  UniqueFd current(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::size_t at = 0;
  while (current.get() >= 0 && at < relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) {
      end = relative.size();
    }
    const std::string component(relative.substr(at, end - at));
    at = end + 1;
    // Doubled or trailing slashes give empty components: "a//b" opens "a", then "b".
    if (component.empty()) {
      continue;
    }
    // The next component is opened through the old handle before the assignment replaces it. A
    // failed open leaves a negative handle, which ends the loop and is returned.
    current = UniqueFd(
        ::openat(current.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

// Accepts a negative descriptor, so the result of a failed open can be passed straight in.
std::optional<InodeKey> identity_of(int fd) {
  struct stat metadata;
  if (fd < 0 || ::fstat(fd, &metadata) != 0) {
    return std::nullopt;
  }
  return InodeKey{metadata.st_dev, metadata.st_ino};
}

// Gives a walker, which takes paths, a way into a detached mount that has none. The path works
// only while `fd` stays open.
std::string fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// A regular file with several names, met in a walk: charged at the name the
// sequential walk meets first, whatever thread met which.
struct LinkedFile {
  dev_t dev;
  ino_t ino;
  EntryPosition position;
  ByteCounts bytes;
  std::string name;
  std::int64_t mtime;
};

// One thread's results. The alignment keeps the counters of different threads off a shared 64-byte
// cache line.
struct alignas(64) WalkShare {
  ByteCounts bytes;
  std::uint64_t files = 0;
  std::vector<LinkedFile> linked;
  std::vector<LargeFile> large;
  // Meaningful only once `cached` is set, since 0 is also the initial value.
  dev_t cached_dev = 0;
  ChargedInodes::Device* cached = nullptr;
};

// The regular files of one walk of a part: summed, and with `sums` also kept
// per directory for the places.
class PartWalk {
 public:
  PartWalk(TreeWalker& walker, ChargedInodes& charged, dev_t dev, DirectorySums* sums,
           std::uint64_t cut)
      : m_walker(walker), m_charged(charged), m_dev(dev), m_sums(sums), m_cut(cut) {
    // The callback's thread number picks the share, so there must be one for every walker thread.
    for (std::size_t i = 0; i < walker.threads(); ++i) {
      m_shares.push_back(std::make_unique<WalkShare>());
    }
  }

  // Files with one name are charged as they are met. Those with several wait for settle_linked,
  // because the earliest name is known only when the whole walk is done.
  void run(const std::string& root) {
    m_walker.walk(root, [&](std::size_t thread, std::string_view path, const struct stat& metadata,
                            EntryPosition position) {
      if (metadata.st_dev != m_dev) {
        return;
      }
      WalkShare& share = *m_shares[thread];
      // st_blocks counts units of 512 bytes: 8 blocks are 4096 physical bytes. A sparse file can
      // have a logical size far above that.
      const ByteCounts bytes{saturating_mul(static_cast<std::uint64_t>(metadata.st_blocks), 512),
                             static_cast<std::uint64_t>(metadata.st_size)};
      const std::string_view name = path.substr(path.rfind('/') + 1);
      if (metadata.st_nlink > 1) {
        share.linked.push_back(LinkedFile{metadata.st_dev, metadata.st_ino, position, bytes,
                                          std::string(name), metadata.st_mtim.tv_sec});
        return;
      }
      if (share.cached == nullptr || share.cached_dev != metadata.st_dev) {
        share.cached = &m_charged.device(metadata.st_dev);
        share.cached_dev = metadata.st_dev;
      }
      // A refused insert means the inode was charged before; it then adds neither bytes nor a
      // file.
      if (m_charged.insert(*share.cached, metadata.st_ino)) {
        add(share, position, bytes, name, metadata);
      }
    });
    settle_linked();
  }

  ByteCounts bytes() const {
    ByteCounts total;
    for (const std::unique_ptr<WalkShare>& share : m_shares) {
      total.add(share->bytes);
    }
    return total;
  }
  std::uint64_t files() const {
    std::uint64_t total = 0;
    for (const std::unique_ptr<WalkShare>& share : m_shares) {
      total += share->files;
    }
    return total;
  }
  // The pointers lead into the shares, so they hold only while this object lives and no further
  // large file is added.
  std::vector<const LargeFile*> large_files() const {
    std::vector<const LargeFile*> all;
    for (const std::unique_ptr<WalkShare>& share : m_shares) {
      for (const LargeFile& file : share->large) {
        all.push_back(&file);
      }
    }
    return all;
  }

 private:
  void add(WalkShare& share, EntryPosition position, const ByteCounts& bytes, std::string_view name,
           const struct stat& metadata) {
    share.bytes.add(bytes);
    ++share.files;
    // Without sums only the totals are wanted, and neither directories nor large files are
    // recorded.
    if (m_sums == nullptr) {
      return;
    }
    DirectorySum& sum = (*m_sums)[position.directory];
    sum.bytes.add(bytes);
    ++sum.files;
    sum.newest.note(metadata.st_mtim.tv_sec);
    if (bytes.physical >= m_cut) {
      // may_repeat is false because the inode set has already admitted this file once, at its
      // final position.
      share.large.push_back(LargeFile{position, std::string(name), bytes, metadata.st_dev,
                                      metadata.st_ino, false, metadata.st_mtim.tv_sec});
    }
  }

  // Sorting by device and inode brings the names of one file together, earliest in walk order
  // first. If a file is met as a/x and b/x, a/x carries the charge and b/x is skipped, whichever
  // thread saw them.
  void settle_linked() {
    std::vector<LinkedFile> linked;
    for (const std::unique_ptr<WalkShare>& share : m_shares) {
      std::move(share->linked.begin(), share->linked.end(), std::back_inserter(linked));
      share->linked.clear();
    }
    const DirectoryNodes& nodes = m_walker.nodes();
    std::sort(linked.begin(), linked.end(), [&](const LinkedFile& a, const LinkedFile& b) {
      if (a.dev != b.dev || a.ino != b.ino) {
        return std::pair(a.dev, a.ino) < std::pair(b.dev, b.ino);
      }
      return nodes.walks_before(a.position, b.position);
    });
    // The walk is over and one thread runs here, so the first share can take these charges without
    // a lock.
    WalkShare& share = *m_shares.front();
    for (std::size_t i = 0; i < linked.size(); ++i) {
      const LinkedFile& file = linked[i];
      // Comparing with the previous entry, charged or not, also skips a third and later name.
      if (i > 0 && linked[i - 1].dev == file.dev && linked[i - 1].ino == file.ino) {
        continue;
      }
      // The insert can still refuse here, when another name of the file was charged in an earlier
      // walk.
      if (m_charged.insert(m_charged.device(file.dev), file.ino)) {
        // Only the fields that add() reads are filled in.
        struct stat metadata {};
        metadata.st_dev = file.dev;
        metadata.st_ino = file.ino;
        metadata.st_mtim.tv_sec = file.mtime;
        add(share, file.position, file.bytes, file.name, metadata);
      }
    }
  }

  TreeWalker& m_walker;
  ChargedInodes& m_charged;
  dev_t m_dev;
  DirectorySums* m_sums;
  std::uint64_t m_cut;
  std::vector<std::unique_ptr<WalkShare>> m_shares;
};

// Mount points strictly within `mount`, each not within another of them:
// what lies beneath the shallowest hides what lies beneath the deeper ones.
std::vector<std::string> hiding_mount_points(const std::vector<MountEntry>& mounts,
                                             const std::string& mount) {
  std::vector<std::string> points;
  for (const MountEntry& entry : mounts) {
    std::string point = normalize_path(entry.mount_point);
    if (point != mount && normalized_path_within(point, mount)) {
      points.push_back(std::move(point));
    }
  }
  // A directory sorts before what lies within it, so any covering point has been kept by the time
  // a deeper one is tested. All kept points are compared, not just the last: "/a-b" sorts between
  // "/a" and "/a/b".
  std::sort(points.begin(), points.end());
  // Mounts stacked on one directory list the same point more than once.
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<std::string> shallowest;
  for (std::string& point : points) {
    const bool within_earlier =
        std::any_of(shallowest.begin(), shallowest.end(),
                    [&](const std::string& kept) { return normalized_path_within(point, kept); });
    if (!within_earlier) {
      shallowest.push_back(std::move(point));
    }
  }
  return shallowest;
}

// The part of `point` below `mount`, without a leading '/'.
std::string_view below(std::string_view point, std::string_view mount) {
  // For mount "/data", "/data/x/y" gives "x/y"; for "/", the whole of "/home" is taken and the
  // loop strips its slash.
  std::string_view rest = point.substr(mount == "/" ? 0 : mount.size());
  while (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  }
  return rest;
}

// What the roots' walk entered: each root, and each mount within a root.
absl::flat_hash_set<InodeKey> walked_directories(const GapWalkContext& context) {
  // Directories are known by device and inode rather than by path, so they are recognised again in
  // the detached copy, where their paths differ.
  absl::flat_hash_set<InodeKey> walked;
  struct stat metadata;
  for (const std::string& root : *context.roots) {
    if (::stat(root.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode)) {
      walked.insert(InodeKey{metadata.st_dev, metadata.st_ino});
    }
  }
  for (const MountEntry& entry : *context.mounts) {
    const std::string point = normalize_path(entry.mount_point);
    for (const std::string& root : *context.roots) {
      if (point != root && normalized_path_within(point, root)) {
        if (::stat(point.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode)) {
          walked.insert(InodeKey{metadata.st_dev, metadata.st_ino});
        }
        break;
      }
    }
  }
  return walked;
}

// Walks `root` but names the place `display`, since `root` may be a descriptor path. Results are
// added to `out`, which several targets of one device can share. The sums are new for each call,
// as directory ids belong to a single walk.
void walk_outside(TreeWalker& walker, ChargedInodes& charged, const std::string& root, dev_t dev,
                  const std::string& display, const GapWalkContext& context, DeviceGapWalk& out) {
  DirectorySums sums;
  PartWalk part(walker, charged, dev, &sums, context.tree_cut);
  part.run(root);
  out.outside_roots = saturating_add(out.outside_roots, part.bytes().physical);
  out.outside_places.push_back(
      build_root_tree(walker.nodes(), sums, part.large_files(), context.tree_cut, display));
}

}  // namespace

absl::flat_hash_map<dev_t, DeviceGapWalk> walk_gap_parts(TreeWalker& walker, ChargedInodes& charged,
                                                         NonRegularBlocks& blocks,
                                                         const std::vector<GapWalkTarget>& targets,
                                                         const GapWalkContext& context) {
  absl::flat_hash_map<dev_t, DeviceGapWalk> found;
  const absl::flat_hash_set<InodeKey> walked = walked_directories(context);
  absl::flat_hash_set<InodeKey> walked_mounts;
  for (const GapWalkTarget& target : targets) {
    // The entry is made before any check, so every target device appears in the result, with or
    // without a walk. The reference is fetched anew each turn because the map may move its entries
    // when it grows.
    DeviceGapWalk& out = found[target.dev];
    struct stat top;
    // Two mounts that show the same directory show the same files.
    if (::stat(target.mount.c_str(), &top) != 0 ||
        !walked_mounts.insert(InodeKey{top.st_dev, top.st_ino}).second) {
      continue;
    }
    const std::string display = lossy_utf8(target.mount);
    const UniqueFd view = clone_mount(target.mount);
    if (view.get() < 0) {
      // Without CAP_SYS_ADMIN the copy is refused: the live tree shows the
      // device's own files, but not those beneath its mount points.
      out.under_mount_points_checked = false;
      blocks.keep_out(&walked, target.dev, true);
      walk_outside(walker, charged, target.mount, target.dev, display, context, out);
      blocks.keep_out(nullptr, std::nullopt, false);
      continue;
    }
    // Hidden directories join the walked ones here, before the outside walk starts; otherwise
    // their files would be charged as outside the roots and be missing from the hidden places.
    absl::flat_hash_set<InodeKey> skip = walked;
    std::vector<std::pair<std::string, InodeKey>> hidden;
    for (const std::string& point : hiding_mount_points(*context.mounts, target.mount)) {
      const UniqueFd place = open_beneath(view.get(), below(point, target.mount));
      const std::optional<InodeKey> identity = identity_of(place.get());
      // A mount over a scan root's own directory (a bind of it onto itself)
      // hides nothing the roots did not walk.
      if (identity && identity->first == target.dev && !walked.contains(*identity)) {
        skip.insert(*identity);
        hidden.emplace_back(point, *identity);
      }
    }
    blocks.keep_out(&skip, target.dev, false);
    walk_outside(walker, charged, fd_path(view.get()), target.dev, display, context, out);
    for (const auto& [point, identity] : hidden) {
      // The handle of the first lookup is closed by now. The directory is opened again and must
      // have the same identity, so that what is walked here is what was kept out above.
      const UniqueFd place = open_beneath(view.get(), below(point, target.mount));
      if (identity_of(place.get()) != identity) {
        continue;  // replaced since it was looked up
      }
      // Hidden places report totals only, hence no sums and no cut.
      PartWalk part(walker, charged, target.dev, nullptr, 0);
      part.run(fd_path(place.get()));
      const ByteCounts bytes = part.bytes();
      out.under_mount_points = saturating_add(out.under_mount_points, bytes.physical);
      if (part.files() > 0) {  // a mount point over an empty directory hides nothing
        out.hidden_places.push_back(
            HiddenPlace{lossy_utf8(point), bytes.physical, bytes.logical, part.files()});
      }
    }
    // keep_out was given the address of `skip`, which ends with this turn of the loop.
    blocks.keep_out(nullptr, std::nullopt, false);
  }
  return found;
}

}  // namespace koru
