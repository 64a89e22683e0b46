/*
 * Walks the roots one after another and turns what is met into one TreeModel. While a root is
 * walked, the walking threads count regular files and the spool, set as the walker's observer,
 * gathers the entries; the spool is then replayed through the sinks into the shared ModelBuilder
 * and cleared for the next root. The order matters: the directories above several roots are added
 * first, a root is attached before its replay, and mount names are set once the devices are known.
 * ProgressTicker shares the counters and the current root with a thread of its own.
 */
#include "browse/walk_model.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "browse/model_builder.h"
#include "browse/model_sink.h"
#include "domain/identity_policy.h"
#include "domain/scan_roots.h"
#include "tree/entry_spool.h"
#include "tree/hung_roots.h"
#include "util/path.h"
#include "walk/tree_walker.h"

namespace koru {
namespace {

// Regular files met, counted by each thread apart from the others.
struct alignas(64) FileCount {
  // The 64-byte alignment keeps two counters off the same 64-byte cache line, so that one thread's
  // increments do not slow another's.
  std::atomic<std::uint64_t> files{0};
};

// Calls the progress callback every quarter second from a thread of its own
// while the walk runs.
class ProgressTicker {
 public:
  // Both arguments are kept by reference and must outlive the ticker. The vector itself is read
  // without a lock, so it must be filled before and not grow afterwards.
  ProgressTicker(const ModelWalk& walk, const std::vector<std::unique_ptr<FileCount>>& counts)
      : m_walk(walk), m_counts(counts) {
    if (m_walk.progress) {
      m_thread = std::thread([this] { run(); });
    }
  }
  ~ProgressTicker() {
    {
      // Set under the mutex, so that the change cannot fall between the thread's test of m_done
      // and its going to sleep, where the wake-up would be lost.
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    // Ends the wait at once instead of after the rest of the 250 ms; a callback already running is
    // still waited for by the join.
    m_changed.notify_all();
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

  void set_root(const std::string& root) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_root = root;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for returns the value of m_done: false after a quiet 250 ms, which makes one report,
    // true when the ticker is being destroyed. A walk shorter than that reports nothing.
    while (!m_changed.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_done; })) {
      std::uint64_t files = 0;
      for (const std::unique_ptr<FileCount>& count : m_counts) {
        files += count->files.load(std::memory_order_relaxed);
      }
      // The mutex stays held during the call, so m_root cannot change under the callback;
      // set_root() and the destructor wait until it returns.
      m_walk.progress(files, m_root);
    }
  }

  const ModelWalk& m_walk;
  const std::vector<std::unique_ptr<FileCount>>& m_counts;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;  // guarded by m_mutex
  std::string m_root;   // guarded by m_mutex
  std::thread m_thread;
};

// The mount point a device is shown under: the mount of `dev` that holds a
// root, the deepest such, else its first mount in the table.
std::string device_mount(std::uint64_t dev, const std::vector<MountEntry>& mounts,
                         const std::vector<std::string>& roots) {
  // Builds the form the mount table is compared in: major 8 and minor 1 give "8:1".
  const std::string id = std::to_string(major(static_cast<dev_t>(dev))) + ":" +
                         std::to_string(minor(static_cast<dev_t>(dev)));
  const MountEntry* best = nullptr;
  std::size_t best_length = 0;
  for (const MountEntry& mount : mounts) {
    if (mount.dev_id != id) {
      continue;
    }
    if (best == nullptr) {
      best = &mount;
    }
    for (const std::string& root : roots) {
      // Lengths compare strictly from 0, so a mount holding a root replaces the first-in-table
      // fallback. With the device at /srv, then /data, and the root /data/a, best goes from /srv
      // to /data (5 > 0); of equally long mount points the earlier stays.
      if (normalized_path_within(root, mount.mount_point) &&
          mount.mount_point.size() > best_length) {
        best = &mount;
        best_length = mount.mount_point.size();
      }
    }
  }
  return best == nullptr ? std::string() : best->mount_point;
}

// Adds the directories on the way to the roots to the model, and notes
// below which of them each root hangs.
class WayBuilder : public TreeSink {
 public:
  WayBuilder(ModelBuilder& builder, std::size_t roots) : m_builder(builder), m_places(roots) {}
  void begin_directory(const EntryInfo& info) override {
    // The first directory opened becomes the model's top; later ones hang below the innermost one
    // still open.
    m_open.push_back(m_open.empty() ? m_builder.add_top(info)
                                    : m_builder.add(m_open.back(), info, true));
  }
  void entry(const EntryInfo&) override {}
  void end_directory() override { m_open.pop_back(); }

  // Needs an open directory, since the parent is the innermost one. The name is kept as a view, so
  // its characters must live until the root is attached.
  void place(std::size_t root, std::string_view name) { m_places[root] = {m_open.back(), name}; }

  // Where each root hangs: its parent and its name there.
  struct Place {
    NodeId parent = kNoNode;
    std::string_view name;
  };
  const std::vector<Place>& places() const { return m_places; }

 private:
  ModelBuilder& m_builder;
  std::vector<NodeId> m_open;
  std::vector<Place> m_places;
};

// Forwards to the model's sink and notes every device met.
class DeviceNotingSink : public TreeSink {
 public:
  explicit DeviceNotingSink(ModelSink& sink) : m_sink(sink) {}
  void begin_directory(const EntryInfo& info) override {
    note(info);
    m_sink.begin_directory(info);
    take_failure();
  }
  void entry(const EntryInfo& info) override {
    note(info);
    m_sink.entry(info);
    take_failure();
  }
  void end_directory() override {
    m_sink.end_directory();
    take_failure();
  }
  const std::vector<std::uint64_t>& devices() const { return m_devices; }

 private:
  void note(const EntryInfo& info) {
    // Neighbouring entries mostly share a device, so comparing with the last one spares the search
    // of the list.
    if (info.dev != m_last &&
        std::find(m_devices.begin(), m_devices.end(), info.dev) == m_devices.end()) {
      m_devices.push_back(info.dev);
    }
    m_last = info.dev;
  }
  // Takes over the inner sink's failure as its own, since the replay sees this sink and not the
  // one behind it.
  void take_failure() {
    if (m_sink.failure()) {
      fail(*m_sink.failure());
    }
  }
  ModelSink& m_sink;
  std::vector<std::uint64_t> m_devices;
  std::uint64_t m_last = UINT64_MAX;
};

// Feeds two sinks the same tree; the first failure of either stops it.
class TeeSink : public TreeSink {
 public:
  TeeSink(TreeSink& first, TreeSink& second) : m_first(first), m_second(second) {}
  void begin_directory(const EntryInfo& info) override {
    m_first.begin_directory(info);
    m_second.begin_directory(info);
    take_failure();
  }
  void entry(const EntryInfo& info) override {
    m_first.entry(info);
    m_second.entry(info);
    take_failure();
  }
  void end_directory() override {
    m_first.end_directory();
    m_second.end_directory();
    take_failure();
  }

 private:
  void take_failure() {
    // Looked at after both sinks had the call, so the second still gets an entry the first failed
    // on; when both fail, the first's error is reported.
    if (m_first.failure()) {
      fail(*m_first.failure());
    } else if (m_second.failure()) {
      fail(*m_second.failure());
    }
  }
  TreeSink& m_first;
  TreeSink& m_second;
};

}  // namespace

Result<TreeModel> walk_model(const ModelWalk& walk) {
  std::vector<std::string> roots;
  // From here on a root's index means its place in this reduced list, not in walk.roots;
  // WayBuilder's places rely on that.
  for (const std::size_t i : outermost_roots(walk.roots)) {
    roots.push_back(walk.roots[i]);
  }
  const std::vector<std::string> real_roots = resolve_real_roots(roots);
  const IdentityPolicy identities(walk.mounts, real_roots, path_devices(real_roots));

  TreeWalker walker(std::max<std::size_t>(walk.workers, 1));
  Result<std::unique_ptr<EntrySpool>> spool =
      EntrySpool::create(walker.threads(), walk.open_scratch, walk.open_fallback_scratch);
  if (!spool) {
    return std::move(spool).error();
  }
  (*spool)->skip_kernel_filesystems(true);
  (*spool)->stay_on_one_filesystem(walk.one_file_system);
  (*spool)->exclude_caches(walk.exclude_caches);
  if (!walk.exclude.empty()) {
    (*spool)->exclude_patterns(walk.exclude, &walker.nodes());
  }
  walker.observe(spool->get());

  ModelBuilder builder;
  ModelSink model_sink(builder, [&identities](std::uint64_t dev, std::uint64_t links) {
    // The predicate holds a reference to `identities`, which therefore has to live as long as the
    // model sink.
    return identities.needs_identity(static_cast<dev_t>(dev), static_cast<nlink_t>(links));
  });
  DeviceNotingSink sink(model_sink);
  // With several roots: the directories on the way to them.
  WayBuilder way(builder, roots.size());
  if (roots.size() != 1) {
    hang_roots(roots, way,
               [&way](std::size_t root, std::string_view name) { way.place(root, name); });
  }

  std::vector<std::unique_ptr<FileCount>> counts;
  for (std::size_t i = 0; i < walker.threads(); ++i) {
    counts.push_back(std::make_unique<FileCount>());
  }
  // Declared after the counters, so it is destroyed first: on an early return too, its thread is
  // joined before they go.
  ProgressTicker ticker(walk, counts);
  if (walk.trees != nullptr) {
    Result<void> begun = walk.trees->begin(roots);
    if (!begun) {
      return std::move(begun).error();
    }
  }
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const std::string& root = roots[i];
    ticker.set_root(root);
    // The callback only counts. For the lookup, walk.within wins over confine_homes, and an empty
    // view is passed when neither applies.
    walker.walk(
        root,
        [&counts](std::size_t thread, std::string_view, const struct stat&, EntryPosition) {
          counts[thread]->files.fetch_add(1, std::memory_order_relaxed);
        },
        !walk.within.empty() ? std::string_view(walk.within)
        : walk.confine_homes ? confining_home(root)
                             : std::string_view());
    if (roots.size() != 1) {
      const WayBuilder::Place& place = way.places()[i];
      // Must come before the replay, so that this root's tree goes below the directory noted for
      // it. A single root has no such place and is not attached.
      model_sink.attach(place.parent, place.name);
    }
    Result<void> fed;
    if (walk.trees != nullptr) {
      TeeSink both(sink, walk.trees->root_sink(root));
      // The model and the export take the same replay; end_root() is called only when that
      // succeeded.
      fed = (*spool)->replay(walker.nodes(), root, both);
      if (fed) {
        fed = walk.trees->end_root();
      }
    } else {
      fed = (*spool)->replay(walker.nodes(), root, sink);
    }
    (*spool)->clear();
    if (!fed) {
      return std::move(fed).error();
    }
  }
  // Devices are known only after the last replay. Those of the directories leading to the roots
  // are not among them, as WayBuilder does not pass through this sink.
  for (const std::uint64_t dev : sink.devices()) {
    builder.set_device_mount(dev, device_mount(dev, walk.mounts, roots));
  }
  return builder.finish();
}

}  // namespace koru
