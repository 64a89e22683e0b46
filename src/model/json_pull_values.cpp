/*
 * Reads one whole JSON value, either building it as a tree or only checking it, with open
 * containers kept on an explicit stack in place of recursion. Both functions alternate two phases:
 * consume a scalar or an opening bracket, then close whatever ends there and move to the start of
 * the next value. They share the reader's position and nesting count, and on success stop right
 * after the value's last byte, so trailing text is left to the caller.
 */
#include "model/json_pull_reader.h"

#include <unordered_map>
#include <utility>
#include <vector>

// The values the reader builds, or skips whole.

namespace koru {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// Each value is written through `target`, the slot it belongs in, beginning with `out`. The
// container pointers on the stack stay valid because a container gains no element while a child of
// it is still open. On failure `out` keeps whatever was built so far.
bool JsonPullReader::parse_value(Json& out) {
  struct Frame {
    Json* container;
    bool first = true;
    // Member positions by name, built once an object has grown past a few
    // members so that repeated names are found without a linear search.
    std::unordered_map<std::string, std::size_t> index;
  };
  constexpr std::size_t kIndexedMembers = 8;
  std::vector<Frame> stack;
  // One buffer serves all depths, since a name is looked up and stored before the value below it
  // is read.
  std::string key;
  Json* target = &out;
  while (true) {
    const std::optional<char> c = peek_token();
    if (!c) {
      return fail_at_next("EOF while parsing a value");
    }
    switch (*c) {
      case 'n':
      case 't':
      case 'f':
        if (!parse_literal(*c)) {
          return false;
        }
        if (*c == 'n') {
          *target = nullptr;
        } else {
          *target = *c == 't';
        }
        break;
      case '"': {
        advance();
        std::string text;
        if (!parse_string(text)) {
          return false;
        }
        *target = std::move(text);
        break;
      }
      case '[':
      case '{':
        if (!open_nested()) {
          return false;
        }
        *target = *c == '[' ? Json::array() : Json::object();
        // The frame points at the container already sitting in its parent, so closing it later
        // needs only a pop.
        stack.push_back(Frame{target, true, {}});
        break;
      default: {
        JsonNumber number;
        if (!parse_value_number(number)) {
          return false;
        }
        switch (number.kind) {
          case JsonNumber::Kind::unsigned_integer:
            *target = number.unsigned_integer;
            break;
          case JsonNumber::Kind::signed_integer:
            *target = number.signed_integer;
            break;
          case JsonNumber::Kind::floating:
            *target = number.floating;
            break;
        }
        break;
      }
    }
    // Find the slot of the next value, closing every container that ends here.
    target = nullptr;
    // After the 1 in `[[1]]`, both lists report `end` and are popped in turn; the stack is then
    // empty, `target` stays null and the value is complete.
    while (target == nullptr && !stack.empty()) {
      Frame& frame = stack.back();
      const bool in_array = frame.container->is_array();
      const JsonStep step = in_array ? next_element(frame.first) : next_key(frame.first, key);
      if (step == JsonStep::failed) {
        return false;
      }
      if (step == JsonStep::end) {
        close_nested();
        stack.pop_back();
        continue;
      }
      if (in_array) {
        target = &frame.container->get_ref<Json::array_t&>().emplace_back();
        continue;
      }
      if (!parse_object_colon()) {
        return false;
      }
      // The base vector is used directly: the ordered map's own lookup is a
      // linear search per insertion.
      Json::object_t::Container& members = frame.container->get_ref<Json::object_t&>();
      // With 8 members stored, the ninth name builds the index from positions 0 to 7. Later names
      // must be entered as well, which the try_emplace below does.
      if (frame.index.empty() && members.size() >= kIndexedMembers) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          frame.index.emplace(members[i].first, i);
        }
      }
      std::size_t position = members.size();
      if (!frame.index.empty()) {
        position = frame.index.try_emplace(key, members.size()).first->second;
      } else {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i].first == key) {
            position = i;
            break;
          }
        }
      }
      // In {"a":1,"b":2,"a":3} the third name finds position 0, so nothing is appended and 3
      // overwrites 1 while `a` stays ahead of `b`.
      if (position == members.size()) {
        members.emplace_back(key, nullptr);
      }
      target = &members[position].second;
    }
    if (target == nullptr) {
      return true;
    }
  }
}

// Remembers one character per open container and no names, so a name repeated within an object is
// accepted here as it is in parse_value.
bool JsonPullReader::skip_value() {
  // Open brackets of the value being skipped, innermost last.
  std::string open;
  while (true) {
    std::optional<char> c = peek_token();
    if (!c) {
      return fail_at_next("EOF while parsing a value");
    }
    bool opened = false;
    switch (*c) {
      case 'n':
      case 't':
      case 'f':
        if (!parse_literal(*c)) {
          return false;
        }
        break;
      case '"':
        advance();
        if (!skip_string()) {
          return false;
        }
        break;
      case '[':
      case '{':
        if (!enter_nesting()) {
          return false;
        }
        open += *c;
        advance();
        opened = true;
        break;
      default:
        if (!starts_number(*c)) {
          return fail_at_next("expected value");
        }
        if (!skip_number()) {
          return false;
        }
        break;
    }
    if (open.empty()) {
      return true;
    }
    // Close what ends here and find where the next value starts.
    bool accept_comma = !opened;
    // For `[1,]` the comma after 1 is consumed and the outer loop then meets `]` where a value
    // must start, giving "expected value". Directly after an opening bracket a comma is not
    // accepted, but the closing bracket is.
    while (true) {
      const char frame = open.back();
      c = peek_token();
      // An empty `c` equals no character, so the end of the text falls through these comparisons
      // to the check for it.
      if (c == ',' && accept_comma) {
        advance();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        close_nested();
        open.pop_back();
        if (open.empty()) {
          return true;
        }
        accept_comma = true;
        continue;
      }
      if (!c) {
        return fail_at_next(frame == '[' ? "EOF while parsing a list"
                                         : "EOF while parsing an object");
      }
      if (accept_comma) {
        return fail_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      break;
    }
    // Inside an object a name and its colon must precede the value, whether a brace or a comma
    // came last. That is also what rejects the closing brace in {"a":1,}.
    if (open.back() == '{') {
      c = peek_token();
      if (!c) {
        return fail_at_next("EOF while parsing an object");
      }
      if (*c != '"') {
        return fail_at_next("key must be a string");
      }
      advance();
      if (!skip_string() || !parse_object_colon()) {
        return false;
      }
    }
  }
}

}  // namespace koru
