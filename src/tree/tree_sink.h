#pragma once

#include <optional>
#include <utility>

#include "tree/entry_info.h"
#include "util/result.h"

namespace koru {

// Receives a tree depth first: each directory as begin_directory, then its
// entries (nested directories in the same way), then end_directory; every
// non-directory as one call to entry. The walk, the export reader, the
// export writer and the browser's model meet only at this interface.
//
// A sink that cannot go on records its first failure; later calls then do
// nothing, and the feeder stops as soon as it sees failure() set.
class TreeSink {
 public:
  virtual ~TreeSink() = default;

  virtual void begin_directory(const EntryInfo& info) = 0;
  virtual void entry(const EntryInfo& info) = 0;
  virtual void end_directory() = 0;

  // The first failure of the sink, if any.
  const std::optional<Error>& failure() const { return m_failure; }

 protected:
  // Records `error` unless an earlier one is already recorded.
  void fail(Error error) {
    if (!m_failure) {
      m_failure = std::move(error);
    }
  }

 private:
  std::optional<Error> m_failure;
};

}  // namespace koru
