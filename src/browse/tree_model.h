#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koru {

// The index of a node in a TreeModel; the top node is 0.
using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

// What a node is and what happened to it, as bits of Node::flags.
enum NodeFlag : std::uint8_t {
  kNodeDirectory = 1 << 0,
  kNodeRegular = 1 << 1,           // a regular file; neither bit: symbolic link, device, ...
  kNodeReadError = 1 << 2,         // a directory that could not be read (wholly or partly)
  kNodeOtherFilesystem = 1 << 3,   // a mount point the walk did not enter
  kNodeExcluded = 1 << 4,          // left out for another reason
  kNodeHardLink = 1 << 5,          // a non-directory with more than one link
  kNodeCountedElsewhere = 1 << 6,  // a file whose bytes were charged at another name
  kNodeScanRoot = 1 << 7,          // a scan root: its category stands for unclaimed paths below
};

// What is known of a node's subtree, as bits of Node::marks.
enum NodeMark : std::uint8_t {
  kMarkUnreadableBelow = 1 << 0,  // a directory below it could not be read: its figures fall short
};

// One entry of the tree: 64 bytes, its name stored apart. A directory's
// sizes and file count are the totals of the regular files charged below
// it; a file's are its own. Children form a list through first_child and
// next_sibling, in no particular order.
struct Node {
  std::uint64_t physical = 0;  // bytes on disk (st_blocks x 512)
  std::uint64_t logical = 0;   // apparent bytes (st_size)
  std::uint64_t ino = 0;
  std::uint64_t name_ref = 0;  // where the name lies in the model's name storage
  NodeId parent = kNoNode;
  NodeId next_sibling = kNoNode;
  NodeId first_child = kNoNode;
  std::uint32_t files = 0;   // directories: regular files charged below; a top file: 1
  std::uint32_t device = 0;  // index into the model's device table
  // A non-directory's st_nlink; a directory's is the blocks (512 bytes each)
  // of itself and the directories below it. Saturates at UINT32_MAX.
  std::uint32_t nlink = 1;
  std::uint16_t name_length = 0;
  std::uint8_t flags = 0;
  std::uint8_t marks = 0;
  // Seconds since 1970 of the last modification (saturating; 0: unknown);
  // a directory's is the newest of its own and everything below it.
  std::uint32_t mtime = 0;

  bool is(NodeFlag flag) const { return (flags & flag) != 0; }
  bool has(NodeMark mark) const { return (marks & mark) != 0; }
};
static_assert(sizeof(Node) == 64, "a node must stay within 64 bytes");

// The bytes a directory's own blocks and those of the directories below it
// take (a directory's nlink, in 512-byte blocks).
inline std::uint64_t directory_bytes(const Node& node) {
  return node.is(kNodeDirectory) ? std::uint64_t{node.nlink} * 512 : 0;
}

// The whole tree of a walk or an export file, for the browser: a node per
// entry in blocks of fixed size (no copy of the whole when it grows), the
// names side by side in blocks of their own. Read only once built; built by
// ModelBuilder.
class TreeModel {
 public:
  TreeModel();
  TreeModel(TreeModel&&) noexcept;
  TreeModel& operator=(TreeModel&&) noexcept;
  ~TreeModel();

  std::size_t size() const { return m_size; }
  NodeId top() const { return 0; }
  const Node& node(NodeId id) const { return m_blocks[id >> kBlockBits][id & kBlockMask]; }
  std::string_view name(NodeId id) const;

  // The whole path of a node: the top's name (a path), then the names on
  // the way, joined by '/'.
  std::string path(NodeId id) const;

  // The device number (st_dev) of a node, and the mount it was charged to
  // when the walk told it.
  std::uint64_t device_number(NodeId id) const;
  std::string_view device_mount(NodeId id) const;

  // For a hard-linked file: the node with the same device and inode whose
  // bytes were charged (itself when they were charged here), or kNoNode when
  // none was. A scan of the whole model: for the details of one entry.
  NodeId charged_link(NodeId id) const;

  // The scan root a node lies in (itself, or its nearest ancestor marked as
  // one), or kNoNode.
  NodeId scan_root_of(NodeId id) const;

  // The directories that could not be read in the subtree of `id`, itself
  // included; only the branches marked kMarkUnreadableBelow are looked into.
  std::uint64_t unreadable_directories(NodeId id) const;

  // Bytes held by the model: nodes, names and device table, as allocated.
  std::size_t memory_bytes() const;

 private:
  friend class ModelBuilder;
  static constexpr unsigned kBlockBits = 16;
  static constexpr std::uint32_t kBlockMask = (1u << kBlockBits) - 1;
  static constexpr std::size_t kNameBlockBytes = 1 << 20;

  struct Device {
    std::uint64_t number = 0;
    std::string mount;
  };

  Node& mutable_node(NodeId id) { return m_blocks[id >> kBlockBits][id & kBlockMask]; }

  std::vector<std::unique_ptr<Node[]>> m_blocks;
  std::size_t m_size = 0;
  std::vector<std::unique_ptr<char[]>> m_name_blocks;
  std::size_t m_name_used = 0;  // bytes used in the last name block
  std::vector<Device> m_devices;
};

}  // namespace koru
