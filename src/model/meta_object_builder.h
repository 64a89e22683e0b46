#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "model/scan_result.h"

namespace koru {

// Builds one `meta` object member by member in linear time. A key set again
// replaces the earlier value in the earlier place, as Meta::operator[] does,
// but without its linear search per insertion.
class MetaObjectBuilder {
 public:
  // `expected` is the number of members to make room for.
  explicit MetaObjectBuilder(std::size_t expected = 0);

  void set(std::string key, Meta value);

  // The object built so far; the builder is empty afterwards.
  Meta take();

 private:
  Meta m_object = Meta::object();
  std::unordered_map<std::string, std::size_t> m_positions;
};

}  // namespace koru
