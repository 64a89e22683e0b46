#include "domain/classify.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "domain/layout.h"
#include "util/path.h"

namespace koru {
namespace {

// The component of `path` starting at `start` (up to the next slash or the end).
std::string_view component_at(std::string_view path, size_t start) {
  if (start >= path.size()) {
    return {};
  }
  const size_t end = path.find('/', start);
  return path.substr(start, end == std::string_view::npos ? end : end - start);
}

// The category of an entry below the overlay base, by its layer name.
//
// The layer name is defined as display text (invalid UTF-8 replaced by
// U+FFFD). The raw bytes give the same answers without converting: every test
// is on ASCII bytes, and the replacement never drops, adds or moves an ASCII
// byte, so a name ends with ".bak", starts with "layer-" or is an all-ASCII
// deploy identifier exactly when its display text does.
Category classify_layer(std::string_view layer) {
  if (layer.ends_with(".bak")) {
    return Category::other;
  }
  if (layer.starts_with("layer-") || is_deploy_id(layer)) {
    return Category::mod_layer;
  }
  return Category::other;
}

// True for /home/<user>/.quillfen… and /home/<user>/.cache/quillfen…; `path`
// is normalized and within /home.
bool is_home_package_path(std::string_view path) {
  if (path.size() <= kHomeDir.size()) {
    return false;
  }
  const std::string_view user = component_at(path, kHomeDir.size() + 1);
  const size_t third = kHomeDir.size() + 1 + user.size() + 1;
  const std::string_view c2 = component_at(path, third);
  if (c2 == ".quillfen") {
    return true;
  }
  return c2 == ".cache" && component_at(path, third + c2.size() + 1) == "quillfen";
}

Category classify_normalized(std::string_view p) {
  if (normalized_path_within(p, kSystemDeployDir) || normalized_path_within(p, kBootImmutableDir)) {
    return Category::system_deploy;
  }
  if (normalized_path_within(p, kDataDeployDir)) {
    return Category::data_deploy;
  }
  if (normalized_path_within(p, kModLayerDir)) {
    if (p.size() == kModLayerDir.size()) {
      return Category::mod_layer;
    }
    return classify_layer(component_at(p, kModLayerDir.size() + 1));
  }
  if (normalized_path_within(p, kSnapshotDir)) {
    return Category::snapshot;
  }
  if (normalized_path_within(p, kQuillfenDir)) {
    return Category::quillfen;
  }
  if (normalized_path_within(p, kHomeDir)) {
    return is_home_package_path(p) ? Category::quillfen : Category::home;
  }
  return Category::other;
}

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = kOnes * 0x80;

// 0x80 in every byte of `word` that lies in [lo, hi], 0 in the others; the
// bytes must be ASCII so that no addition carries into the next byte.
std::uint64_t bytes_in_range(std::uint64_t word, unsigned char lo, unsigned char hi) {
  const std::uint64_t at_least_lo = (word + kOnes * (0x80 - lo)) & kHighBits;
  const std::uint64_t above_hi = (word + kOnes * (0x7F - hi)) & kHighBits;
  return at_least_lo & ~above_hi;
}

// True when all 64 bytes at `text` are lower-case hex digits, checked eight
// at a time since every file of a layer asks again.
bool is_lower_hex_64(const char* text) {
  for (size_t i = 0; i < 64; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if ((word & kHighBits) != 0 ||
        (bytes_in_range(word, '0', '9') | bytes_in_range(word, 'a', 'f')) != kHighBits) {
      return false;
    }
  }
  return true;
}

}  // namespace

Category classify_path(std::string_view path) {
  // The walker hands over normalized paths; only other callers pay for a copy.
  if (is_normalized(path)) {
    return classify_normalized(path);
  }
  const std::string normalized = normalize_path(path);
  return classify_normalized(normalized);
}

Category classify_normalized_path(std::string_view path) {
  return classify_normalized(path);
}

bool is_deploy_id(std::string_view name) {
  // Equivalent to the whole-name match of ^[a-f0-9]{64}\.[0-9]+$.
  constexpr size_t kHexDigits = 64;
  if (name.size() < kHexDigits + 2 || name[kHexDigits] != '.') {
    return false;
  }
  if (!is_lower_hex_64(name.data())) {
    return false;
  }
  for (size_t i = kHexDigits + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace koru
