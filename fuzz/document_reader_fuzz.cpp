// Any bytes given to the document reader give a document or a positioned
// error; a document that was read is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/document_reader.h"
#include "model/document_writer.h"
#include "util/utf8.h"

namespace {

nlohmann::json unordered(const koru::Meta& meta) {
  return nlohmann::json::parse(meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const koru::Result<koru::ScanResult> result = koru::parse_scan_result(text);
  if (!result) {
    // Every reading error names where it happened.
    if (result.error().message.find(" at line ") == std::string_view::npos) {
      std::abort();
    }
    return 0;
  }
  for (const bool pretty : {false, true}) {
    // What was read is UTF-8 throughout, so the writer has nothing to replace.
    const std::string written = koru::serialize_scan_result(*result, pretty);
    if (!koru::is_valid_utf8(written)) {
      std::abort();
    }
    const koru::Result<koru::ScanResult> again = koru::parse_scan_result(written);
    if (!again) {
      std::abort();
    }
    // The working fields of a partition are never written, so they do not
    // come back, and the order of object keys inside `meta` is free;
    // everything else must come back as it was.
    koru::ScanResult expected = *result;
    for (koru::PartitionUsage& partition : expected.partitions) {
      partition.dev_id.clear();
      partition.root.clear();
      partition.scoped = false;
    }
    koru::ScanResult got = *again;
    if (unordered(got.meta) != unordered(expected.meta)) {
      std::abort();
    }
    got.meta = expected.meta;
    if (!(got == expected)) {
      std::abort();
    }
  }
  return 0;
}
