// Any status file and dpkg file lists (lines of any length and content) give
// a package section, never a crash. The input is cut at NUL bytes: the first
// piece becomes the status file, the next ones the lists a.list to d.list of
// a deployment whose checkout holds a file, a directory and a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "report/deb_attribution.h"
#include "util/utf8.h"

namespace {

constexpr std::string_view kDeployId =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.0";
constexpr const char* kListNames[] = {"a.list", "b.list", "c.list", "d.list"};

// The deployment store, made once per process and removed at exit.
class Store {
 public:
  Store() {
    std::string pattern =
        std::string(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
        "/koru-deb-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    m_base = pattern;
    const std::filesystem::path checkout = m_base / kDeployId / "checkout";
    m_info = checkout / "var/lib/dpkg/info";
    std::filesystem::create_directories(m_info);
    std::filesystem::create_directories(checkout / "usr/share/doc");
    std::ofstream(checkout / "usr/bin-tool") << std::string(1000, 'x');
    std::filesystem::create_symlink("/etc/passwd", checkout / "usr/link");
  }
  ~Store() {
    std::error_code ignored;
    std::filesystem::remove_all(m_base, ignored);
  }

  const std::filesystem::path& base() const { return m_base; }
  const std::filesystem::path& info() const { return m_info; }

 private:
  std::filesystem::path m_base;
  std::filesystem::path m_info;
};

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    std::abort();
  }
}

// The next NUL-separated piece of `input`, removed from it.
std::string_view take_piece(std::string_view& input) {
  const std::size_t end = input.find('\0');
  const std::string_view piece = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Store store;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  write_text(store.base() / "status.list", take_piece(input));
  for (const char* name : kListNames) {
    write_text(store.info() / name, take_piece(input));
  }
  for (const koru::ReportLanguage language :
       {koru::ReportLanguage::english, koru::ReportLanguage::chinese}) {
    const std::string body = koru::render_deb_attribution(1 << 20, language, store.base().string());
    if (body.empty() || body.back() != '\n' || !koru::is_valid_utf8(body)) {
      std::abort();
    }
  }
  return 0;
}
