// The browser's model: memory for a tree of one million files, read from an
// export file as `browse -f` reads it and walked as `browse PATH` walks it,
// the time to open an export of ten million files, and the time to enter
// (list and sort) a directory of 100,000 entries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "browse/export_model.h"
#include "browse/listing.h"
#include "browse/walk_model.h"
#include "export/export_writer.h"

namespace {

// Writes an export of `directories` directories of `files` files each into
// an unnamed temporary file and returns it, positioned at its start. With
// `device_each`, every file is on a device of its own.
std::FILE* export_file(int directories, int files, bool device_each = false) {
  std::FILE* file = std::tmpfile();
  koru::ExportWriter writer(fileno(file), koru::ExportHeader{1, 2, "bench", "1", 0});
  koru::EntryInfo top;
  top.name = "/bench";
  top.kind = koru::EntryKind::directory;
  writer.begin_directory(top);
  std::uint64_t ino = 1;
  char name[32];
  for (int d = 0; d < directories; ++d) {
    std::snprintf(name, sizeof name, "dir%05d", d);
    koru::EntryInfo dir = top;
    dir.name = name;
    dir.ino = ++ino;
    writer.begin_directory(dir);
    for (int f = 0; f < files; ++f) {
      std::snprintf(name, sizeof name, "f%07d.dat", f);
      koru::EntryInfo entry;
      entry.name = name;
      entry.ino = ++ino;
      entry.asize = (ino * 2654435761u) % 100000;
      entry.dsize = (entry.asize + 4095) / 4096 * 4096;
      entry.dev = device_each ? ino : 0;
      writer.entry(entry);
    }
    writer.end_directory();
  }
  writer.end_directory();
  if (!writer.finish()) {
    std::abort();
  }
  std::rewind(file);
  return file;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One million files in 1,000 directories: the model's bytes per file, and
// the process's peak resident memory after reading it.
void BM_ModelOfOneMillionFiles(benchmark::State& state) {
  std::FILE* file = export_file(1000, 1000);
  for (auto _ : state) {
    lseek(fileno(file), 0, SEEK_SET);
    koru::Result<koru::TreeModel> model = koru::read_export_model(fileno(file));
    if (!model) {
      state.SkipWithError(model.error().message.c_str());
      break;
    }
    state.counters["nodes"] = static_cast<double>(model->size());
    state.counters["model_bytes_per_file"] =
        static_cast<double>(model->memory_bytes()) / static_cast<double>(model->size());
    state.counters["model_MiB"] = static_cast<double>(model->memory_bytes()) / (1 << 20);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
  }
  std::fclose(file);
}
BENCHMARK(BM_ModelOfOneMillionFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ten million files in 10,000 directories, opened as `browse -f` opens them:
// the time of the reader and the model builder together (the bench's time),
// the model's bytes and the peak resident memory. The export is written
// first, outside the timing.
void BM_OpenExportOfTenMillionFiles(benchmark::State& state) {
  std::FILE* file = export_file(10000, 1000);
  struct stat metadata {};
  fstat(fileno(file), &metadata);
  for (auto _ : state) {
    lseek(fileno(file), 0, SEEK_SET);
    koru::Result<koru::TreeModel> model = koru::read_export_model(fileno(file));
    if (!model) {
      state.SkipWithError(model.error().message.c_str());
      break;
    }
    state.counters["nodes"] = static_cast<double>(model->size());
    state.counters["export_MiB"] = static_cast<double>(metadata.st_size) / (1 << 20);
    state.counters["model_MiB"] = static_cast<double>(model->memory_bytes()) / (1 << 20);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
  }
  std::fclose(file);
}
BENCHMARK(BM_OpenExportOfTenMillionFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// 200,000 files, each on a device of its own, as a hostile export may give
// them: opening it must stay linear in the entries.
void BM_OpenExportOfFilesOnManyDevices(benchmark::State& state) {
  std::FILE* file = export_file(1, 200000, true);
  for (auto _ : state) {
    lseek(fileno(file), 0, SEEK_SET);
    koru::Result<koru::TreeModel> model = koru::read_export_model(fileno(file));
    if (!model) {
      state.SkipWithError(model.error().message.c_str());
      break;
    }
    state.counters["nodes"] = static_cast<double>(model->size());
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
  }
  std::fclose(file);
}
BENCHMARK(BM_OpenExportOfFilesOnManyDevices)->Unit(benchmark::kMillisecond)->Iterations(1);

// One million empty files in 1,000 directories on a tmpfs, walked as `browse
// PATH` walks them (two threads, the entries spooled to scratch files and
// given back to the model): the model's bytes per file, and the process's
// peak resident memory, which includes the walker's and the spool's. Run it
// on its own (--benchmark_filter) so that no other row's peak counts.
void BM_WalkModelOfOneMillionFiles(benchmark::State& state) {
  char pattern[] = "/dev/shm/koru-bench-walk.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no directory in /dev/shm");
    return;
  }
  const std::string top = pattern;
  char name[64];
  for (int d = 0; d < 1000; ++d) {
    std::snprintf(name, sizeof name, "/dir%05d", d);
    const std::string dir = top + name;
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < 1000; ++f) {
      std::snprintf(name, sizeof name, "/f%07d.dat", f);
      close(open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
  }
  for (auto _ : state) {
    koru::ModelWalk walk;
    walk.roots = {top};
    walk.workers = 2;
    // As the program does: with the mount table, files with one link on a
    // device mounted once need not be remembered.
    koru::Result<std::vector<koru::MountEntry>> mounts =
        koru::read_mount_table("/proc/self/mountinfo");
    if (mounts) {
      walk.mounts = std::move(*mounts);
    }
    walk.open_scratch = []() -> koru::Result<int> {
      const int fd = open("/dev/shm", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      return fd >= 0 ? koru::Result<int>(fd) : koru::Result<int>(koru::make_error("no scratch"));
    };
    koru::Result<koru::TreeModel> model = koru::walk_model(walk);
    if (!model) {
      state.SkipWithError(model.error().message.c_str());
      break;
    }
    state.counters["nodes"] = static_cast<double>(model->size());
    state.counters["model_bytes_per_file"] =
        static_cast<double>(model->memory_bytes()) / static_cast<double>(model->size());
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
  }
  const std::string command = "rm -rf '" + top + "'";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("could not remove the tree");
  }
}
BENCHMARK(BM_WalkModelOfOneMillionFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// Entering a directory of 100,000 entries: gathering and sorting them.
void BM_EnterDirectoryOf100000(benchmark::State& state) {
  std::FILE* file = export_file(1, 100000);
  koru::Result<koru::TreeModel> model = koru::read_export_model(fileno(file));
  std::fclose(file);
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return;
  }
  const koru::NodeId dir = model->node(model->top()).first_child;
  const koru::SortOrder order{static_cast<koru::SortKey>(state.range(0)), false};
  for (auto _ : state) {
    benchmark::DoNotOptimize(koru::list_directory(*model, dir, order, koru::SizeKind::physical));
  }
  state.SetLabel(state.range(0) == 0 ? "by size" : state.range(0) == 1 ? "by name" : "by count");
}
BENCHMARK(BM_EnterDirectoryOf100000)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
