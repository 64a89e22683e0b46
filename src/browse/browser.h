#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "browse/listing.h"
#include "browse/tree_model.h"
#include "model/category.h"

namespace koru {

// What a key asks of the browser, whatever key it was.
enum class BrowserKey {
  up,
  down,
  page_up,
  page_down,
  home,
  end,
  enter,             // Enter, Right, l: into the selected directory
  back,              // Backspace, Left, h: up to the parent
  sort_size,         // s
  sort_name,         // n: by name, or to the next match while a search is set
  sort_count,        // c
  toggle_size,       // a: physical or logical
  details,           // i
  hidden,            // .: hide or show the names starting with a dot
  search,            // /: type a text to look for in the names
  refresh,           // r: walk the directory shown again
  toggle_mtime,      // m: show the newest modification time below each entry
  sort_mtime,        // M: sort by it
  directory_blocks,  // d: count the directories' own blocks too
  help,              // ?
  close,             // Escape: close the details or the help
  quit,              // q
};

// What the browser shows besides the directory.
enum class BrowserView { list, details, help };

// Where a browser is, by names rather than nodes, so that it can be found
// again in another model of the same tree (after a refresh).
struct BrowserPlace {
  std::vector<std::string> directory;  // the names from the top down
  std::string selected;                // the name selected, if any
  SortOrder order;
  SizeKind size_kind = SizeKind::physical;
  bool hide_dot = false;
  bool show_mtime = false;
  bool directory_blocks = false;
};

// The state of the browser over one model: the directory shown, its sorted
// entries, the selection, the order, the size shown and the view. Keys change
// it; it never changes the model, let alone the disk.
class Browser {
 public:
  explicit Browser(const TreeModel& model);

  // Applies `key`; `page` is the number of entry rows on the screen. Returns
  // false when the key ends the browsing.
  bool handle(BrowserKey key, std::size_t page);

  // While a search text is typed (after `/`): adds the character `c` to it.
  // Enter looks for it, Escape gives up, Backspace takes a character back.
  void type(char32_t c);

  // Where the browser is, and the same place in its model, as near as it
  // still is: the deepest directory of the names that exists, the same name
  // selected when it is there.
  BrowserPlace place() const;
  void go_to(const BrowserPlace& place);

  // True once after the refresh key was pressed in the list: the caller
  // walks the directory again.
  bool take_refresh();

  // A line the footer shows until the next key (a refresh that failed).
  void set_notice(std::string notice) { m_notice = std::move(notice); }
  const std::string& notice() const { return m_notice; }

  // Moves the first entry shown so that the selection is among the `rows`
  // rows the screen has.
  void fit_rows(std::size_t rows);

  // Keeps the first line shown of the details or the help at most
  // `last_first`, the first line of their last screen.
  void fit_panel(std::size_t last_first);

  const TreeModel& model() const { return m_model; }
  NodeId directory() const { return m_directory; }
  const std::vector<NodeId>& entries() const { return m_entries; }
  // Index of the selected entry in entries() (0 when there are none).
  std::size_t selected_index() const { return m_selected; }
  // The selected entry, or kNoNode in an empty directory.
  NodeId selected() const { return m_entries.empty() ? kNoNode : m_entries[m_selected]; }
  std::size_t first_shown() const { return m_first; }
  SortOrder order() const { return m_order; }
  // The size shown: physical or logical (a), the physical one with the
  // directories' own blocks while d is on.
  SizeKind size_kind() const {
    return m_size_kind == SizeKind::physical && m_directory_blocks
               ? SizeKind::physical_with_directories
               : m_size_kind;
  }
  BrowserView view() const { return m_view; }
  // True while the names starting with a dot are left out of the listing.
  bool hiding_dot_names() const { return m_hide_dot; }
  // True while the modification times are shown.
  bool showing_mtime() const { return m_show_mtime; }
  // True while a search text is being typed.
  bool typing_search() const { return m_typing; }
  // The search text (UTF-8), typed or set; empty when none is.
  const std::string& search_text() const { return m_search; }
  // True when the last search found no name holding the text.
  bool search_missed() const { return m_missed; }
  // The first line shown of the details or the help, which scroll.
  std::size_t panel_first() const { return m_panel_first; }

  // The category the scan charges the entry `id` at `path` (its own path) to:
  // the category of the path, or, when no rule claims it, its scan root's.
  Category category(NodeId id, const std::string& path) const;

  // True when `path` lies where the recommendations say nothing may be
  // deleted by hand.
  bool guarded(const std::string& path) const;

 private:
  void relist(NodeId keep);
  void set_order(SortKey key);
  void find_next();

  const TreeModel& m_model;
  NodeId m_directory;
  std::vector<NodeId> m_entries;
  std::size_t m_selected = 0;
  std::size_t m_first = 0;
  std::size_t m_panel_first = 0;
  SortOrder m_order;
  SizeKind m_size_kind = SizeKind::physical;
  bool m_directory_blocks = false;
  BrowserView m_view = BrowserView::list;
  bool m_hide_dot = false;
  bool m_show_mtime = false;
  bool m_typing = false;
  bool m_missed = false;
  std::string m_search;
  bool m_refresh = false;
  std::string m_notice;
  std::vector<std::string> m_guarded;
};

}  // namespace koru
