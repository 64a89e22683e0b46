#include "reclaim/overlay_layers.h"

namespace koru {
namespace {

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

// The byte of the escape "\ooo" starting at `text[i]`, or -1 when there is none.
int octal_escape_at(std::string_view text, std::size_t i) {
  if (i + 3 >= text.size() || text[i] != '\\' || !is_octal(text[i + 1]) || !is_octal(text[i + 2]) ||
      !is_octal(text[i + 3])) {
    return -1;
  }
  const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
  return value <= 0xFF ? value : -1;
}

// `text` with its octal escapes decoded.
std::string decode_octal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const int escaped = octal_escape_at(text, i);
    if (escaped >= 0) {
      out.push_back(static_cast<char>(escaped));
      i += 4;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

// The layers of a "lowerdir=" value, split at its bare colons; empty names
// (the "::" before data-only layers) are dropped.
std::vector<std::string> split_lower_layers(std::string_view text) {
  std::vector<std::string> layers;
  std::string current;
  const auto finish = [&] {
    if (!current.empty()) {
      layers.push_back(std::move(current));
    }
    current.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const int escaped = octal_escape_at(text, i);
    if (escaped == '\\') {
      // A backslash the kernel escaped: on older kernels it is the user's
      // own escape of a colon or of a backslash inside a name.
      i += 4;
      if (i < text.size() && text[i] == ':') {
        current.push_back(':');
        ++i;
      } else if (octal_escape_at(text, i) == '\\') {
        current.push_back('\\');
        i += 4;
      } else {
        current.push_back('\\');
      }
    } else if (escaped >= 0) {
      current.push_back(static_cast<char>(escaped));
      i += 4;
    } else if (text[i] == ':') {
      finish();
      ++i;
    } else {
      current.push_back(text[i]);
      ++i;
    }
  }
  finish();
  return layers;
}

}  // namespace

OverlayLayers overlay_layers(std::string_view super_options) {
  OverlayLayers layers;
  while (!super_options.empty()) {
    // Commas inside values are escaped, so every bare comma ends an option.
    const std::size_t comma = super_options.find(',');
    const std::string_view option = super_options.substr(0, comma);
    super_options.remove_prefix(comma == std::string_view::npos ? super_options.size() : comma + 1);
    const std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view key = option.substr(0, equals);
    const std::string_view value = option.substr(equals + 1);
    if (key == "lowerdir") {
      std::vector<std::string> named = split_lower_layers(value);
      layers.lower.insert(layers.lower.end(), named.begin(), named.end());
    } else if ((key == "lowerdir+" || key == "datadir+") && !value.empty()) {
      layers.lower.push_back(decode_octal(value));
    } else if (key == "upperdir") {
      layers.upper = decode_octal(value);
    } else if (key == "workdir") {
      layers.work = decode_octal(value);
    }
  }
  return layers;
}

}  // namespace koru
