/*
 * Times two path functions, classify_path and path_within, one call per iteration. Two fixed lists
 * feed the loops, one of normalized paths and one of paths that still hold repeated slashes, dots
 * or a trailing slash, so the cost of each form shows as its own row. Each benchmark builds its
 * input before its loop, which keeps the allocations out of the timing. The rows that cycle
 * through a list report a mean over its mix, so changing a list shifts their figures.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "domain/classify.h"
#include "util/path.h"

namespace {

// 64 hexadecimal digits, a dot and a number.
const std::string kDeployId = "3f2a9c0e1b4d5f6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c.0";

// Paths as the walker yields them: deep entries below every base, and some
// outside them all.
std::vector<std::string> normalized_paths() {
  return {
      "/sysroot/ostree/deploy/zenlar/deploy/" + kDeployId +
          "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1",
      "/sysroot/ostree/deploy/zenlar/deploy/" + kDeployId + "/usr/share/locale/zh_CN/LC_MESSAGES",
      "/boot/immutable/vmlinuz-6.1.0-18-amd64",
      "/persistent/ostree/data/" + kDeployId + "/checkout/var/lib/dpkg/info/libc6:amd64.list",
      "/persistent/overlay/data/" + kDeployId + "/usr/local/bin/tool",
      "/persistent/overlay/data/layer-12/etc/systemd/system/multi-user.target.wants/x.service",
      "/persistent/overlay/data/layer-3.bak/etc/hostname",
      "/persistent/ostree/snapshot/2024-05-01/data/home/alice/Documents/report.odt",
      "/var/lib/quillfen/layers/org.example.Editor/x86_64/stable/files/bin/editor",
      "/home/alice/.quillfen/apps/org.example.Game/current/files/share/data.pak",
      "/home/alice/.cache/quillfen/repo/objects/ab/cdef0123456789.filez",
      "/home/alice/Pictures/2023/holiday/IMG_20230812_101500.jpg",
      "/home/bob/src/project/build/CMakeFiles/target.dir/src/module/file.cpp.o",
      "/persistent/home/alice/old/backup.tar",
      "/var/log/journal/0123456789abcdef/system@0005f.journal",
  };
}

// Between them these hold repeated and trailing slashes, a "." and two ".." components;
// "/home/alice/../bob" is lexically "/home/bob".
std::vector<std::string> unnormalized_paths() {
  return {
      "//home///alice/.quillfen/apps/x/",
      "/persistent/overlay/data/./layer-2/etc/fstab",
      "/home/alice/../bob/.cache/quillfen/x",
      "/sysroot/ostree/deploy/zenlar/deploy/x/../y/usr/bin/ls",
  };
}

void BM_ClassifyNormalized(benchmark::State& state) {
  const std::vector<std::string> paths = normalized_paths();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(koru::classify_path(paths[i]));
    // Wraps by comparison, sparing the timed loop a division: with 15 paths, index 14 is followed
    // by 0.
    i = i + 1 == paths.size() ? 0 : i + 1;
  }
  // One path per iteration, so items per second means paths per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyNormalized);

void BM_ClassifyUnnormalized(benchmark::State& state) {
  const std::vector<std::string> paths = unnormalized_paths();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(koru::classify_path(paths[i]));
    i = i + 1 == paths.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyUnnormalized);

// Repeats a single path from the normalized list, so its figure is not averaged with other shapes.
void BM_ClassifyDeployLayer(benchmark::State& state) {
  const std::string path = "/persistent/overlay/data/" + kDeployId + "/usr/local/bin/tool";
  for (auto _ : state) {
    benchmark::DoNotOptimize(koru::classify_path(path));
  }
}
BENCHMARK(BM_ClassifyDeployLayer);

void BM_PathWithinNormalized(benchmark::State& state) {
  const std::vector<std::string> paths = normalized_paths();
  size_t i = 0;
  for (auto _ : state) {
    // Three of the 15 paths lie below this base.
    benchmark::DoNotOptimize(koru::path_within(paths[i], "/persistent/overlay/data"));
    i = i + 1 == paths.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathWithinNormalized);

void BM_PathWithinUnnormalized(benchmark::State& state) {
  const std::vector<std::string> paths = unnormalized_paths();
  size_t i = 0;
  for (auto _ : state) {
    // The base ends in a slash, so neither argument is normalized.
    benchmark::DoNotOptimize(koru::path_within(paths[i], "/home/"));
    i = i + 1 == paths.size() ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathWithinUnnormalized);

}  // namespace
