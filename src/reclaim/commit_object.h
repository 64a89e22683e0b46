#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace koru {

// What an ostree commit says about itself.
struct CommitInfo {
  std::optional<std::string> version;  // the "version" metadata string, when there is one
  std::string subject;

  bool operator==(const CommitInfo&) const = default;
};

// Reads a serialized commit object, the GVariant "(a{sv}aya(say)sstayay)"
// that ostree stores uncompressed in every repository mode: its metadata
// dictionary, parent, related objects, subject, body, timestamp and root
// checksums. Returns nullopt when the bytes are not such a value; never reads
// outside them.
std::optional<CommitInfo> parse_commit_object(std::string_view bytes);

// The commit `checksum` (64 lowercase hexadecimal digits) of the repository
// at `repository`, read from objects/<first two digits>/<the rest>.commit;
// nullopt when it is missing, not a regular file (a FIFO never stalls the
// read), too large to be a commit, or malformed; `problem`, when given, then
// says which.
std::optional<CommitInfo> read_commit_object(const std::string& repository,
                                             std::string_view checksum,
                                             std::string* problem = nullptr);

// True for 64 lowercase hexadecimal digits, the form of an object checksum.
bool is_object_checksum(std::string_view text);

}  // namespace koru
