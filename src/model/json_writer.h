#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace koru {

// Builds JSON text token by token, compact or pretty-printed with two spaces
// per level, in the exact byte form that documents use.
class JsonWriter {
 public:
  explicit JsonWriter(bool pretty);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // Writes an object member's name; the member's value must follow.
  void key(std::string_view name);

  void string_value(std::string_view text);
  void unsigned_value(std::uint64_t number);
  void signed_value(std::int64_t number);
  // Shortest text that reads back to `number`; `null` when it is not finite.
  void double_value(double number);
  void bool_value(bool flag);
  void null_value();
  // Writes `value` as the writer for its type would, or null when there is
  // none.
  template <typename T>
  void optional_value(const std::optional<T>& value) {
    if (!value) {
      null_value();
    } else if constexpr (std::is_same_v<T, bool>) {
      bool_value(*value);
    } else if constexpr (std::is_floating_point_v<T>) {
      double_value(*value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      signed_value(*value);
    } else if constexpr (std::is_integral_v<T>) {
      unsigned_value(*value);
    } else {
      string_value(*value);
    }
  }

  // Writes a free-form value; object members come out in ascending byte order
  // of their names at every level.
  void json_value(const nlohmann::ordered_json& value);

  // The text written so far; the writer is empty afterwards.
  std::string take();
  // The same ended by a newline, as a file of its own holds it.
  std::string take_file_text();

 private:
  void before_value();
  void next_member();
  void close(char bracket);

  std::string m_out;
  bool m_pretty;
  bool m_after_key = false;
  // One entry per open container: whether it has a member yet.
  std::vector<bool> m_has_member;
};

}  // namespace koru
