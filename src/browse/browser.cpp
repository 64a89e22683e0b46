/*
 * Turns keys into changes of one state over a tree it only reads: the directory shown, its
 * entries, the selected index and the first row. A key goes to the search text while one is typed,
 * else to an open panel, else to the list. Changes of directory, order or filter go through
 * relist, which rebuilds the entries and resets the selection, so a caller that wants to keep it
 * passes its node. Scroll positions may run past the end until fit_rows and fit_panel pull them
 * back, so those belong between a key and the drawing.
 */
#include "browse/browser.h"

#include <algorithm>
#include <cstdint>

#include "domain/classify.h"
#include "domain/recommendation_rules.h"
#include "util/path.h"
#include "util/utf8.h"

namespace koru {

// The model is held by reference and must outlive the browser. The guarded paths are fetched once,
// here.
Browser::Browser(const TreeModel& model)
    : m_model(model), m_directory(model.top()), m_guarded(denied_paths(deployment_data_guard())) {
  // A lone file at the top has no entries; it is shown as the only entry.
  relist(kNoNode);
}

// Leaves m_first alone: callers that change the directory set it to 0, the others leave it to
// fit_rows.
void Browser::relist(NodeId keep) {
  if (m_model.node(m_directory).is(kNodeDirectory)) {
    m_entries = list_directory(m_model, m_directory, m_order, size_kind());
    if (m_hide_dot) {
      std::erase_if(m_entries, [this](NodeId id) { return m_model.name(id).starts_with('.'); });
    }
  } else {
    m_entries = {m_directory};
  }
  // The old index may lie past the end of the new list, and selected() indexes without a check. A
  // `keep` that is no longer listed leaves the first entry selected.
  m_selected = 0;
  if (keep != kNoNode) {
    const auto found = std::find(m_entries.begin(), m_entries.end(), keep);
    if (found != m_entries.end()) {
      m_selected = static_cast<std::size_t>(found - m_entries.begin());
    }
  }
}

// The same key again flips the direction, another key starts unreversed: size, size, name gives
// size reversed, then name forward.
void Browser::set_order(SortKey key) {
  const NodeId keep = selected();
  if (m_order.key == key) {
    m_order.reversed = !m_order.reversed;
  } else {
    m_order = SortOrder{key, false};
  }
  relist(keep);
}

// Counts as a miss until a name matches, so an empty text or an empty list is a miss too. The
// match is on bytes, so case matters.
void Browser::find_next() {
  m_missed = true;
  if (m_search.empty() || m_entries.empty()) {
    return;
  }
  // From the entry after the selection round to the selection itself.
  for (std::size_t step = 1; step <= m_entries.size(); ++step) {
    // With 5 entries and index 3 selected, the steps try 4, 0, 1, 2 and last 3, so a selection
    // that is the only match is found again.
    const std::size_t at = (m_selected + step) % m_entries.size();
    if (m_model.name(m_entries[at]).find(m_search) != std::string_view::npos) {
      m_selected = at;
      m_missed = false;
      return;
    }
  }
}

void Browser::type(char32_t c) {
  if (m_typing) {
    append_utf8(m_search, c);
  }
}

BrowserPlace Browser::place() const {
  BrowserPlace place;
  // Climbs from the directory shown, so the names come deepest first and are reversed below. The
  // top's own name is left out: at the top the list is empty.
  for (NodeId at = m_directory; at != m_model.top() && at != kNoNode;
       at = m_model.node(at).parent) {
    place.directory.emplace_back(m_model.name(at));
  }
  std::reverse(place.directory.begin(), place.directory.end());
  if (selected() != kNoNode) {
    place.selected = m_model.name(selected());
  }
  place.order = m_order;
  // The plain member, not size_kind(), which may return the combined kind; the directory blocks
  // travel as their own flag.
  place.size_kind = m_size_kind;
  place.hide_dot = m_hide_dot;
  place.show_mtime = m_show_mtime;
  place.directory_blocks = m_directory_blocks;
  return place;
}

void Browser::go_to(const BrowserPlace& place) {
  // The settings come first because relist reads the order, the size kind and the dot filter.
  m_order = place.order;
  m_size_kind = place.size_kind;
  m_hide_dot = place.hide_dot;
  m_show_mtime = place.show_mtime;
  m_directory_blocks = place.directory_blocks;
  NodeId at = m_model.top();
  // Each name is looked up among the children of the directory reached so far. For a, b, c with b
  // gone the search ends in a.
  for (const std::string& name : place.directory) {
    NodeId found = kNoNode;
    for (NodeId child = m_model.node(at).first_child; child != kNoNode;
         child = m_model.node(child).next_sibling) {
      // A file that now bears the name is passed over, since only a directory can be entered.
      if (m_model.name(child) == name && m_model.node(child).is(kNodeDirectory)) {
        found = child;
        break;
      }
    }
    if (found == kNoNode) {
      break;
    }
    at = found;
  }
  m_directory = at;
  m_first = 0;
  relist(kNoNode);
  // When no entry bears the name, the first one stays selected, as relist left it.
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (m_model.name(m_entries[i]) == place.selected) {
      m_selected = i;
      break;
    }
  }
}

bool Browser::take_refresh() {
  // Reading clears the request, so one key press leads to one walk.
  const bool wanted = m_refresh;
  m_refresh = false;
  return wanted;
}

bool Browser::handle(BrowserKey key, std::size_t page) {
  // With a page of 0 the page keys would not move at all.
  page = std::max<std::size_t>(page, 1);
  m_notice.clear();
  // Typing takes every key, quit included, so browsing cannot end in the middle of a search text.
  if (m_typing) {
    switch (key) {
      case BrowserKey::enter:
        m_typing = false;
        find_next();
        break;
      case BrowserKey::close:
        m_typing = false;
        m_search.clear();
        break;
      case BrowserKey::back:
        // One character back: the bytes after the last lead byte.
        while (!m_search.empty() && (static_cast<unsigned char>(m_search.back()) & 0xc0) == 0x80) {
          m_search.pop_back();
        }
        // Now the lead byte or a plain ASCII byte is last: for the bytes c3 a9 the loop took a9
        // and this takes c3.
        if (!m_search.empty()) {
          m_search.pop_back();
        }
        break;
      default:
        break;
    }
    return true;
  }
  if (key == BrowserKey::quit) {
    return false;
  }
  if (m_view != BrowserView::list) {
    // The details and the help close with their own key, Escape or Back;
    // the moving keys scroll them (a line of the screen holds the "more"
    // mark); other keys wait.
    const std::size_t lines = page > 1 ? page - 1 : 1;
    switch (key) {
      case BrowserKey::up:
        m_panel_first = m_panel_first > 0 ? m_panel_first - 1 : 0;
        break;
      case BrowserKey::down:
        // No upper bound is known here; fit_panel applies it.
        ++m_panel_first;
        break;
      case BrowserKey::page_up:
        m_panel_first = m_panel_first > lines ? m_panel_first - lines : 0;
        break;
      case BrowserKey::page_down:
        m_panel_first += lines;
        break;
      case BrowserKey::home:
        m_panel_first = 0;
        break;
      case BrowserKey::end:
        // Beyond any real last line, yet far enough from the maximum that a further step down does
        // not wrap before fit_panel cuts it.
        m_panel_first = SIZE_MAX / 2;
        break;
      default:
        if (key == BrowserKey::close || key == BrowserKey::back ||
            (key == BrowserKey::details && m_view == BrowserView::details) ||
            (key == BrowserKey::help && m_view == BrowserView::help)) {
          m_view = BrowserView::list;
        }
        break;
    }
    return true;
  }
  // 0 for an empty list too, so the moving keys leave the selection at 0 there.
  const std::size_t last = m_entries.empty() ? 0 : m_entries.size() - 1;
  switch (key) {
    case BrowserKey::up:
      m_selected = m_selected > 0 ? m_selected - 1 : 0;
      break;
    case BrowserKey::down:
      m_selected = std::min(m_selected + 1, last);
      break;
    case BrowserKey::page_up:
      m_selected = m_selected > page ? m_selected - page : 0;
      break;
    case BrowserKey::page_down:
      m_selected = std::min(m_selected + page, last);
      break;
    case BrowserKey::home:
      m_selected = 0;
      break;
    case BrowserKey::end:
      m_selected = last;
      break;
    case BrowserKey::enter: {
      const NodeId target = selected();
      if (target != kNoNode && target != m_directory && m_model.node(target).is(kNodeDirectory)) {
        m_directory = target;
        m_first = 0;
        relist(kNoNode);
      }
      break;
    }
    case BrowserKey::back: {
      const NodeId parent = m_model.node(m_directory).parent;
      if (parent != kNoNode) {
        const NodeId came_from = m_directory;
        m_directory = parent;
        m_first = 0;
        // Passing the directory just left selects it in its parent, unless the dot filter hides
        // it; then the first entry is selected.
        relist(came_from);
      }
      break;
    }
    case BrowserKey::sort_size:
      set_order(SortKey::size);
      break;
    case BrowserKey::sort_name:
      if (m_search.empty()) {
        set_order(SortKey::name);
      } else {
        find_next();
      }
      break;
    case BrowserKey::sort_count:
      set_order(SortKey::count);
      break;
    case BrowserKey::toggle_size:
      m_size_kind = m_size_kind == SizeKind::physical ? SizeKind::logical : SizeKind::physical;
      // Under another sort key the entries stay as they are and only size_kind() answers
      // differently.
      if (m_order.key == SortKey::size) {
        relist(selected());
      }
      break;
    case BrowserKey::details:
      if (selected() != kNoNode) {
        m_view = BrowserView::details;
        m_panel_first = 0;
      }
      break;
    case BrowserKey::help:
      m_view = BrowserView::help;
      m_panel_first = 0;
      break;
    case BrowserKey::hidden:
      m_hide_dot = !m_hide_dot;
      // When the selected name itself becomes hidden, the selection falls to the first entry.
      relist(selected());
      break;
    case BrowserKey::refresh:
      m_refresh = true;
      break;
    case BrowserKey::toggle_mtime:
      m_show_mtime = !m_show_mtime;
      break;
    case BrowserKey::sort_mtime:
      set_order(SortKey::mtime);
      break;
    case BrowserKey::directory_blocks:
      m_directory_blocks = !m_directory_blocks;
      if (m_order.key == SortKey::size) {
        relist(selected());
      }
      break;
    case BrowserKey::search:
      m_typing = true;
      m_missed = false;
      m_search.clear();
      break;
    case BrowserKey::close:
      // Escape in the list ends a search, and n sorts by name again.
      m_search.clear();
      m_missed = false;
      break;
    // Already answered before the views are told apart; the case only completes the switch.
    case BrowserKey::quit:
      break;
  }
  return true;
}

void Browser::fit_rows(std::size_t rows) {
  rows = std::max<std::size_t>(rows, 1);
  if (m_selected < m_first) {
    m_first = m_selected;
  } else if (m_selected >= m_first + rows) {
    // Makes the selection the last row: index 12 with 10 rows gives first 3, showing 3 to 12.
    m_first = m_selected - rows + 1;
  }
  // No empty rows below the last entry while entries above are hidden.
  if (m_entries.size() >= rows && m_first > m_entries.size() - rows) {
    // With 20 entries and 10 rows, a first of 15 becomes 10. The size test before it keeps the
    // subtraction from wrapping.
    m_first = m_entries.size() - rows;
  }
}

void Browser::fit_panel(std::size_t last_first) {
  m_panel_first = std::min(m_panel_first, last_first);
}

Category Browser::category(NodeId id, const std::string& path) const {
  const Category own = classify_path(path);
  if (own != Category::other) {
    return own;
  }
  // No rule claims the path itself, so the scan root above it decides; without a root the answer
  // stays `other`.
  const NodeId root = m_model.scan_root_of(id);
  return root == kNoNode ? own : classify_path(m_model.path(root));
}

bool Browser::guarded(const std::string& path) const {
  return std::any_of(m_guarded.begin(), m_guarded.end(),
                     [&path](const std::string& base) { return path_within(path, base); });
}

}  // namespace koru
