/*
 * Checks that the charges settle_root makes do not depend on the order in which threads take the
 * directories. Trees built in memory are charged in two ways: reference() walks them depth first
 * and counts a file's bytes only at the first name it meets, while parallel() deals directories
 * out at random to several FileCharges and then settles each root. Both fill a ScanTally, which
 * outcome_of() turns into an Outcome so that one comparison covers all the figures. Within a scan,
 * the record of files already charged lasts from root to root, so the order of the roots matters.
 */
#include "scanner/file_charges.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "domain/classify.h"

namespace koru {
namespace {

// A directory source held in memory, so that the threads' order can be forced.
struct FakeEntry {
  std::string name;
  bool directory = false;
  // Device and inode together identify a file: two entries with the same pair stand for two names
  // of one file, or for one file seen through two mounts.
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 1;
  off_t size = 0;
  std::vector<FakeEntry> entries;
};

FakeEntry file(std::string name, dev_t dev, ino_t ino, off_t size, nlink_t links = 1) {
  return FakeEntry{std::move(name), false, dev, ino, links, size, {}};
}

// Device and inode stay 0 because neither walk reads them for a directory; only files are charged.
FakeEntry dir(std::string name, std::vector<FakeEntry> entries) {
  return FakeEntry{std::move(name), true, 0, 0, 1, 0, std::move(entries)};
}

struct stat metadata_of(const FakeEntry& entry) {
  struct stat metadata {};
  metadata.st_mode = S_IFREG | 0644;
  metadata.st_dev = entry.dev;
  metadata.st_ino = entry.ino;
  metadata.st_nlink = entry.links;
  metadata.st_size = entry.size;
  // Rounds up to whole 512-byte blocks, so physical and logical bytes differ and a mix-up of the
  // two shows: 3000 bytes take 6 blocks, which is 3072 physical bytes.
  metadata.st_blocks = (entry.size + 511) / 512;
  return metadata;
}

PartitionUsage partition(std::string mount, std::string dev_id) {
  PartitionUsage usage;
  usage.mount = std::move(mount);
  usage.dev_id = std::move(dev_id);
  return usage;
}

MountEntry mount_entry(std::string point, std::string dev_id) {
  return MountEntry{std::move(point), "/", std::move(dev_id), "ext4", "/dev/x"};
}

// The tallies of one scan in a form that compares whole.
struct Outcome {
  // Each pair holds physical bytes, then logical bytes, in category order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> categories;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> partitions;
  // Path, physical bytes, logical bytes, mount and file count; the std::get indices in the test
  // rely on this order.
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::string, std::uint64_t>>
      roots;
  // Physical bytes, logical bytes and mount, by the key of the directory tally.
  std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, std::string>> other;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(const ScanTally& tally) {
  Outcome outcome;
  for (const ByteCounts& bytes : tally.category_totals) {
    outcome.categories.emplace_back(bytes.physical, bytes.logical);
  }
  for (const auto& [mount, totals] : tally.partition_category_totals) {
    for (const ByteCounts& bytes : totals) {
      outcome.partitions[mount].emplace_back(bytes.physical, bytes.logical);
    }
  }
  for (const RootTally& root : tally.roots) {
    outcome.roots.emplace_back(root.path, root.bytes.physical, root.bytes.logical, root.mount,
                               root.files);
  }
  for (const auto& [key, entry] : tally.other_dirs) {
    outcome.other[key] = {entry.bytes.physical, entry.bytes.logical, entry.mount};
  }
  return outcome;
}

// The root directory already ends in a slash, so "/" and "a" give "/a" and not "//a".
std::string join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

class FakeScan {
 public:
  // Two devices with two partitions each, so that the device alone does not settle which mount a
  // file is charged to; the path has to decide as well.
  FakeScan()
      : m_partitions({partition("/persistent", "8:1"), partition("/persistent/ostree/data", "8:1"),
                      partition("/persistent/mirror", "7:7"), partition("/persistent/srv", "7:7")}),
        m_index(m_partitions) {}

  // Makes an entry for every partition, even one that gets no bytes. Both walks start from it, so
  // their partition maps have the same keys, and parallel() can take pointers into the map.
  ScanTally fresh_tally() const {
    ScanTally tally;
    for (const PartitionUsage& usage : m_partitions) {
      tally.partition_category_totals.try_emplace(usage.mount);
    }
    return tally;
  }

  // The charges of the sequential walk with a set of every file, written out
  // from the rules as a reference.
  Outcome reference(const std::vector<std::pair<std::string, FakeEntry>>& roots) const {
    ScanTally tally = fresh_tally();
    // Declared outside the loop over the roots, so a file charged under one root costs nothing
    // under a later one.
    std::set<std::pair<dev_t, ino_t>> visited;
    for (const auto& [root_path, tree] : roots) {
      RootTally root;
      root.path = root_path;
      root.category = classify_path(root_path);
      std::vector<std::pair<std::string, const FakeEntry*>> stack = {{root_path, &tree}};
      while (!stack.empty()) {
        // Copies the pair, since pop_back() destroys the element it came from.
        const auto [path, entry] = stack.back();
        stack.pop_back();
        if (entry->directory) {
          // Pushed last to first, so the first child is popped first and the walk follows the
          // listing order.
          for (auto child = entry->entries.rbegin(); child != entry->entries.rend(); ++child) {
            stack.emplace_back(join(path, child->name), &*child);
          }
          continue;
        }
        const ChargeMount& mount = resolve_file_mount(path, m_index.device(entry->dev));
        // The first file met names the root's mount, even if its bytes were charged before.
        if (root.mount.empty()) {
          root.mount = mount.text;
        }
        // Counted ahead of the duplicate check: a second name adds to the number of files but not
        // to the bytes.
        ++root.files;
        if (!visited.insert({entry->dev, entry->ino}).second) {
          continue;
        }
        const Category file_category = classify_path(path);
        // The file's own category wins; one that is `other` by its path takes the category of its
        // root.
        const Category category = file_category == Category::other ? root.category : file_category;
        const struct stat metadata = metadata_of(*entry);
        const ByteCounts bytes{static_cast<std::uint64_t>(metadata.st_blocks) * 512,
                               static_cast<std::uint64_t>(metadata.st_size)};
        tally.category_totals[category_index(category)].add(bytes);
        if (mount.partition != kNoPartition) {
          tally.partition_category_totals[std::string(mount.text)][category_index(category)].add(
              bytes);
        }
        root.bytes.add(bytes);
        // Both must be `other`: under a root with a category of its own, such a file was already
        // charged to that category.
        if (root.category == Category::other && file_category == Category::other) {
          OtherDirTally& other = tally.other_dirs[std::string(other_dir_key(path, mount.text))];
          other.bytes.add(bytes);
          other.mount = mount.text;
        }
      }
      tally.roots.push_back(std::move(root));
    }
    return outcome_of(tally);
  }

  // The charges when `threads` threads take the directories in an order
  // chosen by `random` (a parent always before its children).
  Outcome parallel(const std::vector<std::pair<std::string, FakeEntry>>& roots,
                   const IdentityPolicy& identities, std::size_t threads,
                   std::mt19937& random) const {
    // Threads are only simulated here: one real thread plays them all, so a seed fixes the whole
    // schedule. The roots must be directories, because only the entries of a task are charged,
    // never the task itself.
    ScanTally tally = fresh_tally();
    // Kept for all the roots, like `visited` in reference(), whereas the nodes, targets and shares
    // start afresh for each root.
    ChargedInodes charged(threads > 1);
    ChargeTargets targets;
    DirectoryNodes nodes;
    std::vector<CategoryBytes*> partition_totals;
    for (const std::string& mount : m_index.partition_mounts()) {
      // These pointers stay good as long as the tally's map keeps its entries; at() throws if the
      // index names a mount that fresh_tally() did not enter.
      partition_totals.push_back(&tally.partition_category_totals.at(mount));
    }
    for (const auto& [root_path, tree] : roots) {
      nodes.reset();
      targets.clear();
      std::vector<FileCharges> shares(threads, FileCharges(partition_totals.size()));
      std::vector<DirectoryNodes::Maker> makers;
      for (std::size_t i = 0; i < threads; ++i) {
        makers.emplace_back(nodes);
      }
      const RootChargeContext context{&m_index, &identities, classify_path(root_path),
                                      &charged, &targets,    &nodes};
      struct Task {
        std::string path;
        const FakeEntry* entry;
        DirectoryId node;
      };
      // The root directory has node 0; the other ids come from the makers.
      std::vector<Task> pending = {{root_path, &tree, 0}};
      while (!pending.empty()) {
        const std::size_t pick = random() % pending.size();
        // Copied before the erase, which would leave a reference pointing at another task or past
        // the end.
        const Task task = pending[pick];
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(pick));
        // Drawn anew for each directory, so a parent and its children can land in different
        // shares.
        const std::size_t thread = random() % threads;
        // The index counts files and directories alike. With the node it gives the entry's place
        // in the listing, from which the sequential order can be told whatever order the tasks ran
        // in.
        for (std::uint32_t index = 0; index < task.entry->entries.size(); ++index) {
          const FakeEntry& entry = task.entry->entries[index];
          const std::string path = join(task.path, entry.name);
          if (entry.directory) {
            DirectoryId child = 0;
            EXPECT_TRUE(makers[thread].make(task.node, index, entry.name, child));
            // A child becomes pending only once its parent is taken, which keeps parents before
            // children.
            pending.push_back({path, &entry, child});
          } else {
            shares[thread].add(context, path, metadata_of(entry), {task.node, index});
          }
        }
      }
      RootTally root;
      root.path = root_path;
      root.category = context.root_category;
      std::vector<FileCharges*> pointers;
      for (FileCharges& share : shares) {
        pointers.push_back(&share);
      }
      // Runs after the last directory of the root, when all shares are complete: only then can it
      // be known which name of a file comes first in the walk.
      settle_root(pointers, context, root, tally, partition_totals);
      tally.roots.push_back(std::move(root));
    }
    return outcome_of(tally);
  }

 private:
  std::vector<PartitionUsage> m_partitions;
  // Must stay below m_partitions: members are initialized in the order they are declared, and the
  // index is built from the partitions.
  MountIndex m_index;
};

// These numbers must match the "8:1" and "7:7" texts given to the partitions and mount entries.
const dev_t kMain = makedev(8, 1);
const dev_t kMirrored = makedev(7, 7);  // mounted twice: at srv and at mirror
const dev_t kUnknown = makedev(9, 9);   // in no mount table

// /persistent, listed as: mirror, ostree, sub, srv, z, ext. "big" has two
// names: ostree/data/d1/big (met first, deep) and sub/big (a shallow subtree
// that threads finish first). mirror and srv show the same directory, which
// a second root, /data2, shows once more.
FakeEntry persistent_tree() {
  const auto mirrored = [](std::string name) {
    return dir(std::move(name),
               {file("y", kMirrored, 5, 3000), dir("deep", {file("t", kMirrored, 6, 700)})});
  };
  return dir("persistent",
             {mirrored("mirror"),
              dir("ostree", {dir("data", {dir("d1", {file("x", kMain, 101, 100),
                                                     file("big", kMain, 100, 90000, 2)})})}),
              dir("sub", {file("big", kMain, 100, 90000, 2), file("w", kMain, 104, 10)}),
              mirrored("srv"), file("z", kMain, 103, 5), dir("ext", {file("q", kUnknown, 1, 42)})});
}

TEST(SettleRootTest, EveryOrderOfDirectoriesAndThreadsGivesTheSequentialCharges) {
  const FakeScan scan;
  const FakeEntry tree = persistent_tree();
  const std::vector<std::pair<std::string, FakeEntry>> roots = {
      {"/persistent", tree},
      {"/data2", tree.entries[3]},
  };
  const Outcome expected = scan.reference(roots);
  // The first names decide: big is data_deploy on /persistent/ostree/data,
  // the mirrored files go to /persistent/mirror, srv charges nothing.
  const std::size_t data = category_index(Category::data_deploy);
  // x with 100 bytes and big with 90000; big's second name in sub adds nothing.
  EXPECT_EQ(expected.categories[data].second, 90100u);
  EXPECT_EQ(expected.partitions.at("/persistent/ostree/data")[data].second, 90100u);
  EXPECT_EQ(std::get<1>(expected.other.at("/persistent/mirror/y")), 3000u);
  EXPECT_EQ(expected.other.count("/persistent/srv/y"), 0u);
  EXPECT_EQ(std::get<3>(expected.roots[0]), "/persistent/mirror");
  // Ten names: two each in mirror, ostree, sub and srv, then z and q. The repeated ones count too.
  EXPECT_EQ(std::get<4>(expected.roots[0]), 10u);
  // Both files of /data2 were charged under the first root, so it has two files and no bytes.
  EXPECT_EQ(std::get<2>(expected.roots[1]), 0u);
  EXPECT_EQ(std::get<4>(expected.roots[1]), 2u);

  const IdentityPolicy everything;
  const IdentityPolicy from_mounts(
      {mount_entry("/persistent", "8:1"), mount_entry("/persistent/srv", "7:7"),
       mount_entry("/persistent/mirror", "7:7"), mount_entry("/data2", "7:7")},
      {"/persistent", "/data2"});
  // Device 8:1 is mounted once, so a file with a single link there can be met only once and need
  // not be remembered. A second link, a second mount or a device missing from the table takes that
  // certainty away.
  EXPECT_FALSE(from_mounts.needs_identity(kMain, 1));
  EXPECT_TRUE(from_mounts.needs_identity(kMain, 2));
  EXPECT_TRUE(from_mounts.needs_identity(kMirrored, 1));
  EXPECT_TRUE(from_mounts.needs_identity(kUnknown, 1));
  for (const IdentityPolicy* identities : {&everything, &from_mounts}) {
    for (const std::size_t threads : {1, 2, 3}) {
      for (unsigned seed = 0; seed < 100; ++seed) {
        // Seeded anew for each run, so the seed in a failure message is enough to repeat that
        // schedule.
        std::mt19937 random(seed);
        ASSERT_EQ(scan.parallel(roots, *identities, threads, random), expected)
            << threads << " threads, seed " << seed;
      }
    }
  }
}

}  // namespace
}  // namespace koru
