#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "domain/identity_policy.h"
#include "walk/entry_observer.h"

namespace koru {

// A directory or file by device and inode.
using InodeKey = std::pair<dev_t, ino_t>;

// Gathers, while a walk runs, the blocks of the inodes that are not regular
// files (directories, symbolic links, devices, FIFOs, sockets) per device,
// from the metadata the walker reads anyway when it lists every entry. An
// inode that the scan may meet twice is counted once. For the walks of the
// parts no root covered it can also keep the walker out of directories.
class NonRegularBlocks : public EntryObserver {
 public:
  // `identities` (not null, outliving this) tells which inodes may be met twice.
  NonRegularBlocks(std::size_t threads, const IdentityPolicy* identities);
  ~NonRegularBlocks() override;

  // Passes every call on to `next` as well (null for none); only while no
  // directory is kept out.
  void forward_to(EntryObserver* next) { m_next = next; }

  // From the next walk on, directories below the walk's root whose identity
  // is in `skip` (null for none), or that lie on another device than
  // `device` when given, are left unread and not counted. With `remember_all`
  // every inode is kept to be counted once, whatever the identity policy
  // says (a walk of the live tree may meet bind mounts).
  void keep_out(const absl::flat_hash_set<InodeKey>* skip, std::optional<dev_t> device,
                bool remember_all);

  // The bytes counted so far, per device.
  absl::flat_hash_map<dev_t, std::uint64_t> totals() const;

  bool begin_directory(std::size_t thread, DirectoryId node, const struct stat& metadata,
                       int fd) override;
  void subdirectory(std::size_t thread, DirectoryId node) override;
  void entry(std::size_t thread, std::string_view name, const struct stat& metadata) override;
  void end_directory(std::size_t thread, bool complete) override;
  void unopened_directory(std::size_t thread, DirectoryId node,
                          const struct stat& metadata) override;
  void root_entry(const struct stat& metadata, bool unopened_directory) override;

 private:
  struct alignas(64) Share {
    absl::flat_hash_map<dev_t, std::uint64_t> once;  // inodes met only once
    std::vector<std::pair<InodeKey, std::uint64_t>> repeatable;
  };
  void count(std::size_t thread, const struct stat& metadata);

  const IdentityPolicy* m_identities;
  EntryObserver* m_next = nullptr;
  const absl::flat_hash_set<InodeKey>* m_skip = nullptr;
  std::optional<dev_t> m_device;
  bool m_remember_all = false;
  std::vector<std::unique_ptr<Share>> m_shares;
};

}  // namespace koru
