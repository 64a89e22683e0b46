/*
 * Turns a depth-first stream of begin, entry and end calls into additions to a ModelBuilder,
 * deciding for each regular file whether its bytes are charged. m_open is the stack of open
 * directories, its last one the parent of the next item. Once the sink has failed, further items
 * and ends are ignored.
 */
#include "browse/model_sink.h"

namespace koru {

NodeId ModelSink::add(const EntryInfo& info) {
  if (failure()) {
    return kNoNode;
  }
  NodeId id = kNoNode;
  if (!m_top_seen) {
    m_top_seen = true;
    id = m_builder.add_top(info);
    m_builder.mark_scan_root(id);
  } else if (m_open.empty()) {
    fail(make_error("the tree has one top only"));
    return kNoNode;
  } else {
    bool charged = true;
    // Without an inode number an export's hard links cannot be told apart
    // from each other: remembered under one number, every such file of a
    // device would be charged once in all.
    if (info.kind == EntryKind::regular && info.excluded == Exclusion::none &&
        (m_may_repeat ? m_may_repeat(info.dev, info.nlink) : info.ino != 0)) {
      if (m_device == nullptr || info.dev != m_dev) {
        m_device = &m_charged[info.dev];
        m_dev = info.dev;
      }
      charged = m_device->insert(info.ino);
    }
    if (m_attaching) {
      m_attaching = false;
      EntryInfo named = info;
      named.name = m_attach_name;
      id = m_builder.add(m_open.back(), named, charged);
      m_builder.mark_scan_root(id);
    } else {
      id = m_builder.add(m_open.back(), info, charged);
    }
  }
  if (id == kNoNode) {
    fail(m_builder.failure() ? *m_builder.failure()
                             : make_error("the browser's model could not take the tree"));
  }
  return id;
}

void ModelSink::attach(NodeId parent, std::string_view name) {
  m_top_seen = true;
  // The stack is cut down to `parent`, which stays at its bottom after the attached tree has
  // ended. `name` is kept as a view, so its text must live until the tree's top item is added.
  m_open.assign(1, parent);
  m_attaching = true;
  m_attach_name = name;
}

void ModelSink::begin_directory(const EntryInfo& info) {
  const NodeId id = add(info);
  if (id != kNoNode) {
    m_open.push_back(id);
  }
}

void ModelSink::entry(const EntryInfo& info) {
  add(info);
}

void ModelSink::end_directory() {
  if (failure()) {
    return;
  }
  if (m_open.empty()) {
    fail(make_error("a directory ended that was never begun"));
    return;
  }
  m_open.pop_back();
}

}  // namespace koru
