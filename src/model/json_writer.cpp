/*
 * Turns a sequence of calls into JSON text, placing commas, line breaks and indentation itself. A
 * value first passes through before_value, which decides whether a separator is due; a name writes
 * the separator itself and sets a flag so that its value does not write another. The stack of
 * per-container flags supplies both the comma decision and the indentation depth. Callers must
 * pair begin and end calls and follow each name with one value.
 */
#include "model/json_writer.h"

#include <algorithm>
#include <charconv>

#include "model/float_text.h"
#include "util/json_string.h"

namespace koru {

JsonWriter::JsonWriter(bool pretty) : m_pretty(pretty) {}

// Requires an open container, because back() on an empty stack is undefined. With two containers
// open, a pretty writer indents by four spaces.
void JsonWriter::next_member() {
  if (m_has_member.back()) {
    m_out += ',';
  }
  m_has_member.back() = true;
  if (m_pretty) {
    m_out += '\n';
    m_out.append(2 * m_has_member.size(), ' ');
  }
}

// A value at the top level, with no container open, gets no separator.
void JsonWriter::before_value() {
  if (m_after_key) {
    m_after_key = false;
  } else if (!m_has_member.empty()) {
    next_member();
  }
}

// The level is popped before indenting, so the bracket lines up with the line that opened the
// container. An empty container stays on one line as {} or [] even in pretty mode.
void JsonWriter::close(char bracket) {
  const bool had_member = m_has_member.back();
  m_has_member.pop_back();
  if (m_pretty && had_member) {
    m_out += '\n';
    m_out.append(2 * m_has_member.size(), ' ');
  }
  m_out += bracket;
}

void JsonWriter::begin_object() {
  // Must run before the push, so that the comma is judged by the parent's flag and not by the new
  // container's.
  before_value();
  m_out += '{';
  m_has_member.push_back(false);
}

void JsonWriter::end_object() {
  close('}');
}

void JsonWriter::begin_array() {
  before_value();
  m_out += '[';
  m_has_member.push_back(false);
}

void JsonWriter::end_array() {
  close(']');
}

void JsonWriter::key(std::string_view name) {
  next_member();
  append_json_string(m_out, name, JsonDel::raw);
  m_out += m_pretty ? ": " : ":";
  m_after_key = true;
}

void JsonWriter::string_value(std::string_view text) {
  before_value();
  append_json_string(m_out, text, JsonDel::raw);
}

void JsonWriter::unsigned_value(std::uint64_t number) {
  before_value();
  // The largest value, 18446744073709551615, takes 20 characters. to_chars writes no terminator,
  // so the returned pointer marks the end.
  char text[24];
  const auto converted = std::to_chars(text, text + sizeof text, number);
  m_out.append(text, converted.ptr);
}

void JsonWriter::signed_value(std::int64_t number) {
  before_value();
  // The longest text is -9223372036854775808, 20 characters with its sign.
  char text[24];
  const auto converted = std::to_chars(text, text + sizeof text, number);
  m_out.append(text, converted.ptr);
}

void JsonWriter::double_value(double number) {
  before_value();
  append_json_double(m_out, number);
}

void JsonWriter::bool_value(bool flag) {
  before_value();
  m_out += flag ? "true" : "false";
}

void JsonWriter::null_value() {
  before_value();
  m_out += "null";
}

void JsonWriter::json_value(const nlohmann::ordered_json& value) {
  using Json = nlohmann::ordered_json;
  using Member = Json::object_t::value_type;
  // An explicit stack keeps deep values off the call stack.
  struct Frame {
    const Json* node;
    std::vector<const Member*> members;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Writes a scalar at once; for a container it writes only the opening bracket and pushes a
  // frame, leaving the children to the loop below. A scalar root therefore never enters that loop.
  const auto open = [&](const Json& node) {
    switch (node.type()) {
      case Json::value_t::object: {
        begin_object();
        Frame frame{&node, {}, 0};
        const auto& members = node.get_ref<const Json::object_t&>();
        frame.members.reserve(members.size());
        for (const Member& member : members) {
          frame.members.push_back(&member);
        }
        // Sorting pointers leaves `value` in its insertion order and copies no member. Names
        // compare as unsigned bytes, so "B" comes before "a".
        std::sort(frame.members.begin(), frame.members.end(),
                  [](const Member* a, const Member* b) { return a->first < b->first; });
        stack.push_back(std::move(frame));
        break;
      }
      case Json::value_t::array:
        begin_array();
        stack.push_back(Frame{&node, {}, 0});
        break;
      case Json::value_t::string:
        string_value(node.get_ref<const std::string&>());
        break;
      case Json::value_t::boolean:
        bool_value(node.get<bool>());
        break;
      case Json::value_t::number_integer:
        signed_value(node.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        unsigned_value(node.get<std::uint64_t>());
        break;
      case Json::value_t::number_float:
        double_value(node.get<double>());
        break;
      case Json::value_t::null:
      case Json::value_t::binary:
      case Json::value_t::discarded:
        null_value();
        break;
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.node->is_object()) {
      if (frame.next == frame.members.size()) {
        end_object();
        stack.pop_back();
        continue;
      }
      const Member& member = *frame.members[frame.next++];
      key(member.first);
      open(member.second);  // may grow the stack; `frame` is not used after this
    } else {
      const auto& elements = frame.node->get_ref<const Json::array_t&>();
      if (frame.next == elements.size()) {
        end_array();
        stack.pop_back();
        continue;
      }
      // `next` advances before the call, since open may reallocate the stack and leave `frame`
      // dangling. `elements` belongs to the node and is unaffected.
      open(elements[frame.next++]);
    }
  }
}

std::string JsonWriter::take() {
  std::string out = std::move(m_out);
  // A moved-from string has an unspecified value, so it is cleared explicitly before reuse. The
  // pretty setting is kept.
  m_out.clear();
  m_has_member.clear();
  m_after_key = false;
  return out;
}

std::string JsonWriter::take_file_text() {
  std::string text = take();
  text += '\n';
  return text;
}

}  // namespace koru
