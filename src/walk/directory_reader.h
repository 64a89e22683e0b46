#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koru {

// One entry of a directory listing: its name and the type getdents64
// reported (a DT_* value; DT_UNKNOWN when the file system does not say).
// A NUL follows the name, so `name.data()` may be passed to system calls.
struct DirectoryEntry {
  std::string_view name;
  unsigned char type;
};

// Reads whole directory listings with getdents64 into one reused buffer:
// no allocation per entry, and none per directory once the buffer has grown
// to the largest listing met. "." and ".." are left out.
class DirectoryReader {
 public:
  DirectoryReader();

  // Reads every entry of the directory open at `fd`. Returns false when a
  // read failed part way (what was read before stays available), true
  // otherwise.
  bool read(int fd);

  // Reads the next batch of entries of the directory open at `fd` (one
  // getdents64 call), in place of the last listing, so that a directory of
  // any size takes no more memory than a batch. Returns
  // Batch::entries when the call gave records (possibly only "." and ".."),
  // Batch::end at the end of the listing, Batch::failed when the read failed.
  enum class Batch { entries, end, failed };
  Batch read_batch(int fd);

  // Iterates the entries of the last listing, in listing order.
  class Iterator {
   public:
    DirectoryEntry operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator&) const = default;

   private:
    friend class DirectoryReader;
    explicit Iterator(const char* at) : m_at(at) {}
    const char* m_at;
  };
  Iterator begin() const { return Iterator(m_names.data()); }
  Iterator end() const { return Iterator(m_names.data() + m_names.size()); }

  // Entries in the last listing.
  std::size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

 private:
  // Appends the entries of one getdents64 call.
  Batch append_batch(int fd);

  // Entries as: type byte, name length (2 bytes), name bytes, NUL.
  std::string m_names;
  std::size_t m_count = 0;
  std::vector<char> m_batch;  // getdents64 buffer
};

}  // namespace koru
