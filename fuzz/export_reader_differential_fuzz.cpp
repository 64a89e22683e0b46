// Any bytes read by the block reader give the calls, header and message
// (position included) of the plain byte-at-a-time reader, whole and with the
// blocks ending at places picked from the bytes themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/bytewise_export_reader.h"
#include "export/export_reader.h"

namespace {

// Every call as text.
class Recorder : public koru::TreeSink {
 public:
  void begin_directory(const koru::EntryInfo& info) override { add('[', info); }
  void entry(const koru::EntryInfo& info) override { add('{', info); }
  void end_directory() override { text += "]\n"; }

  std::string text;

 private:
  void add(char kind, const koru::EntryInfo& info) {
    text += kind;
    text += info.name;
    for (const std::uint64_t field :
         {static_cast<std::uint64_t>(info.kind), info.asize, info.dsize, info.dev, info.ino,
          info.nlink, info.mtime, static_cast<std::uint64_t>(info.read_error),
          static_cast<std::uint64_t>(info.excluded)}) {
      text += '|' + std::to_string(field);
    }
    text += '\n';
  }
};

// Gives `text` in pieces ending at each of `cuts` (ascending), then the rest.
koru::ByteSource cut_source(std::string_view text, std::vector<std::size_t> cuts) {
  return [text, cuts = std::move(cuts), at = std::size_t{0}, next = std::size_t{0}](
             char* buffer, std::size_t size) mutable -> koru::Result<std::size_t> {
    while (next < cuts.size() && cuts[next] <= at) {
      ++next;
    }
    const std::size_t end = std::min(next < cuts.size() ? cuts[next] : text.size(), text.size());
    const std::size_t count = std::min(size, end - at);
    std::copy_n(text.data() + at, count, buffer);
    at += count;
    return count;
  };
}

std::string outcome(const koru::Result<koru::ExportHeader>& header, const Recorder& recorder) {
  if (!header) {
    return recorder.text + "error " + header.error().message;
  }
  return recorder.text + "ok " + std::to_string(header->major_version) + ' ' +
         std::to_string(header->minor_version) + ' ' + header->progname + '|' + header->progver +
         '|' + (header->timestamp ? std::to_string(*header->timestamp) : "-");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Recorder oracle;
  const std::string expected =
      outcome(koru::bytewise::read_export(cut_source(text, {}), oracle), oracle);

  Recorder whole;
  if (outcome(koru::read_export_text(text, whole), whole) != expected) {
    std::abort();
  }

  // Cuts at places that follow from the bytes, a few bytes apart, so that
  // tokens, escapes and numbers end up split.
  std::uint64_t hash = 14695981039346656037u;
  for (const unsigned char byte : text) {
    hash = (hash ^ byte) * 1099511628211u;
  }
  std::vector<std::size_t> cuts;
  if (size > 0) {
    std::size_t at = hash % size;
    for (int i = 0; i < 4 && at < size; ++i) {
      cuts.push_back(at);
      at += 1 + (hash >> (8 * i)) % 7;
    }
  }
  Recorder cut;
  if (outcome(koru::read_export(cut_source(text, cuts), cut), cut) != expected) {
    std::abort();
  }

  // A byte at a time, for inputs small enough.
  if (size <= 4096) {
    std::vector<std::size_t> every(size);
    for (std::size_t i = 0; i < size; ++i) {
      every[i] = i + 1;
    }
    Recorder trickle;
    if (outcome(koru::read_export(cut_source(text, every), trickle), trickle) != expected) {
      std::abort();
    }
  }
  return 0;
}
