#include "model/meta_object_builder.h"

#include <utility>

namespace koru {

MetaObjectBuilder::MetaObjectBuilder(std::size_t expected) {
  static_cast<Meta::object_t::Container&>(m_object.get_ref<Meta::object_t&>()).reserve(expected);
  m_positions.reserve(expected);
}

void MetaObjectBuilder::set(std::string key, Meta value) {
  // The members are reached through the ordered map's vector, whose own
  // lookup is the linear search this class avoids.
  Meta::object_t::Container& members = m_object.get_ref<Meta::object_t&>();
  const auto [position, inserted] = m_positions.try_emplace(key, members.size());
  if (inserted) {
    members.emplace_back(std::move(key), std::move(value));
  } else {
    members[position->second].second = std::move(value);
  }
}

Meta MetaObjectBuilder::take() {
  Meta object = std::move(m_object);
  m_object = Meta::object();
  m_positions.clear();
  return object;
}

}  // namespace koru
