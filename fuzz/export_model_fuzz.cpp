// Any tree the export reader gives builds the browser's model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "browse/model_builder.h"
#include "browse/model_sink.h"
#include "export/export_reader.h"

namespace {

// Takes the tree and drops it.
class Discard : public koru::TreeSink {
 public:
  void begin_directory(const koru::EntryInfo&) override {}
  void entry(const koru::EntryInfo&) override {}
  void end_directory() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Discard discard;
  if (!koru::read_export_text(text, discard)) {
    return 0;
  }
  koru::ModelBuilder builder;
  koru::ModelSink model_sink(builder);
  if (!koru::read_export_text(text, model_sink) || !builder.finish()) {
    std::abort();
  }
  return 0;
}
