// Any bytes given to the export reader give a tree or a positioned error; a
// tree that was read is written by the export writer and read back the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_reader.h"
#include "export/export_writer.h"

namespace {

// Every call as text, to compare two reads.
class Recorder : public koru::TreeSink {
 public:
  void begin_directory(const koru::EntryInfo& info) override { add('[', info); }
  void entry(const koru::EntryInfo& info) override { add('{', info); }
  void end_directory() override { calls.push_back("]"); }

  std::vector<std::string> calls;
  std::vector<std::string> names;  // kept alive for replaying
  std::vector<koru::EntryInfo> infos;

 private:
  void add(char kind, const koru::EntryInfo& info) {
    calls.push_back(std::string(1, kind) + std::string(info.name) + '|' +
                    std::to_string(static_cast<int>(info.kind)) + '|' + std::to_string(info.asize) +
                    '|' + std::to_string(info.dsize) + '|' + std::to_string(info.dev) + '|' +
                    std::to_string(info.ino) + '|' + std::to_string(info.nlink) + '|' +
                    std::to_string(info.read_error) + '|' +
                    std::to_string(static_cast<int>(info.excluded)));
  }
};

// Feeds the calls recorded by `from` again, from their text.
void replay(const Recorder& from, koru::TreeSink& sink) {
  for (const std::string& call : from.calls) {
    if (call == "]") {
      sink.end_directory();
      continue;
    }
    // The fields after the name, from the end, since a name may hold '|'.
    std::vector<std::uint64_t> fields;
    std::size_t end = call.size();
    for (int i = 0; i < 8; ++i) {
      const std::size_t bar = call.rfind('|', end - 1);
      fields.insert(fields.begin(), std::strtoull(call.c_str() + bar + 1, nullptr, 10));
      end = bar;
    }
    koru::EntryInfo info;
    info.name = std::string_view(call).substr(1, end - 1);
    info.kind = static_cast<koru::EntryKind>(fields[0]);
    info.asize = fields[1];
    info.dsize = fields[2];
    info.dev = fields[3];
    info.ino = fields[4];
    info.nlink = fields[5];
    info.read_error = fields[6] != 0;
    info.excluded = static_cast<koru::Exclusion>(fields[7]);
    if (call[0] == '[') {
      sink.begin_directory(info);
    } else {
      sink.entry(info);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Recorder first;
  const koru::Result<koru::ExportHeader> header = koru::read_export_text(text, first);
  if (!header) {
    if (header.error().message.find(" at line ") == std::string::npos) {
      std::abort();
    }
    return 0;
  }

  const int fd = memfd_create("export", MFD_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  koru::ExportWriter writer(fd, *header);
  replay(first, writer);
  if (!writer.finish()) {
    std::abort();
  }
  const off_t length = lseek(fd, 0, SEEK_CUR);
  std::string written(static_cast<std::size_t>(length), '\0');
  if (pread(fd, written.data(), written.size(), 0) != length) {
    std::abort();
  }
  close(fd);
  Recorder second;
  const koru::Result<koru::ExportHeader> again = koru::read_export_text(written, second);
  if (!again || !(*again == *header)) {
    std::abort();
  }
  // A directory given as an entry comes back as an empty directory; the
  // reader never gives one, so the calls match one for one.
  if (second.calls != first.calls) {
    std::abort();
  }
  return 0;
}
