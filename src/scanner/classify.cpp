#include "scanner/classify.h"

#include <array>
#include <string>

#include "scanner/path.h"

namespace koru {
namespace {

constexpr std::string_view kSystemDeploy = "/sysroot/ostree/deploy/zenlar/deploy";
constexpr std::string_view kBootImmutable = "/boot/immutable";
constexpr std::string_view kDataDeploy = "/persistent/ostree/data";
constexpr std::string_view kOverlayData = "/persistent/overlay/data";
constexpr std::string_view kSnapshot = "/persistent/ostree/snapshot";
constexpr std::string_view kQuillfen = "/var/lib/quillfen";
constexpr std::string_view kHome = "/home";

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
  if (path.size() <= kHome.size()) {
    return false;
  }
  const std::string_view user = component_at(path, kHome.size() + 1);
  const size_t third = kHome.size() + 1 + user.size() + 1;
  const std::string_view c2 = component_at(path, third);
  if (c2 == ".quillfen") {
    return true;
  }
  return c2 == ".cache" && component_at(path, third + c2.size() + 1) == "quillfen";
}

Category classify_normalized(std::string_view p) {
  if (normalized_path_within(p, kSystemDeploy) || normalized_path_within(p, kBootImmutable)) {
    return Category::system_deploy;
  }
  if (normalized_path_within(p, kDataDeploy)) {
    return Category::data_deploy;
  }
  if (normalized_path_within(p, kOverlayData)) {
    if (p.size() == kOverlayData.size()) {
      return Category::mod_layer;
    }
    return classify_layer(component_at(p, kOverlayData.size() + 1));
  }
  if (normalized_path_within(p, kSnapshot)) {
    return Category::snapshot;
  }
  if (normalized_path_within(p, kQuillfen)) {
    return Category::quillfen;
  }
  if (normalized_path_within(p, kHome)) {
    return is_home_package_path(p) ? Category::quillfen : Category::home;
  }
  return Category::other;
}

constexpr unsigned char kHexDigit = 1;
constexpr unsigned char kDecimalDigit = 2;

// Byte classes of the deploy identifier: lower-case hex digits and decimal digits.
constexpr std::array<unsigned char, 256> kDeployIdClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = '0'; c <= '9'; ++c) {
    table[c] = kHexDigit | kDecimalDigit;
  }
  for (int c = 'a'; c <= 'f'; ++c) {
    table[c] = kHexDigit;
  }
  return table;
}();

bool all_of_class(std::string_view text, unsigned char byte_class) {
  unsigned char all = byte_class;
  for (const char c : text) {
    all &= kDeployIdClass[static_cast<unsigned char>(c)];
  }
  return all != 0;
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

bool is_deploy_id(std::string_view name) {
  // Equivalent to the whole-name match of ^[a-f0-9]{64}\.[0-9]+$.
  constexpr size_t kHexDigits = 64;
  if (name.size() < kHexDigits + 2 || name[kHexDigits] != '.') {
    return false;
  }
  return all_of_class(name.substr(0, kHexDigits), kHexDigit) &&
         all_of_class(name.substr(kHexDigits + 1), kDecimalDigit);
}

}  // namespace koru
