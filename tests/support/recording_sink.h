/*
 * Turns the calls made on a TreeSink into values a test can compare, print and feed to another
 * sink. RecordingSink appends a SinkEvent for a call it accepts, and replay makes the matching
 * calls again from such a list. The order of the list alone carries the nesting, since an end
 * event names no directory.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tree/entry_info.h"
#include "tree/tree_sink.h"

namespace koru {

// One call a sink received, with the name owned.
struct SinkEvent {
  enum class Kind { begin, entry, end } kind = Kind::entry;
  std::string name;
  EntryKind entry_kind = EntryKind::regular;
  std::uint64_t asize = 0;
  std::uint64_t dsize = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t nlink = 1;
  bool read_error = false;
  Exclusion excluded = Exclusion::none;

  bool operator==(const SinkEvent&) const = default;

  // The event's info, its name pointing into the event.
  EntryInfo info() const {
    // The result must not outlive the event or a change of its name; replay uses it only within
    // one call.
    EntryInfo copy;
    copy.name = name;
    copy.kind = entry_kind;
    copy.asize = asize;
    copy.dsize = dsize;
    copy.dev = dev;
    copy.ino = ino;
    copy.nlink = nlink;
    copy.read_error = read_error;
    copy.excluded = excluded;
    return copy;
  }

  // Fields other than the kind keep their defaults, so two end events compare equal.
  static SinkEvent end_event() {
    SinkEvent event;
    event.kind = Kind::end;
    return event;
  }

  static SinkEvent of(Kind kind, const EntryInfo& info) {
    // The values are positional and must follow the order in which SinkEvent declares its members:
    // swapping asize and dsize there would still compile.
    return SinkEvent{kind,
                     std::string(info.name),
                     info.kind,
                     info.asize,
                     info.dsize,
                     info.dev,
                     info.ino,
                     info.nlink,
                     info.read_error,
                     info.excluded};
  }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SinkEvent.
inline void PrintTo(const SinkEvent& event, std::ostream* out) {
  *out << (event.kind == SinkEvent::Kind::begin ? "begin "
           : event.kind == SinkEvent::Kind::end ? "end"
                                                : "entry ")
       << '"' << event.name << "\" kind " << static_cast<int>(event.entry_kind) << " asize "
       << event.asize << " dsize " << event.dsize << " dev " << event.dev << " ino " << event.ino
       << " nlink " << event.nlink << " read_error " << event.read_error << " excluded "
       << static_cast<int>(event.excluded);
}

// Keeps every call; fails on the call numbered `fail_at` (0: never).
class RecordingSink : public TreeSink {
 public:
  explicit RecordingSink(std::size_t fail_at = 0) : m_fail_at(fail_at) {}

  void begin_directory(const EntryInfo& info) override {
    record(SinkEvent::of(SinkEvent::Kind::begin, info));
  }
  void entry(const EntryInfo& info) override {
    record(SinkEvent::of(SinkEvent::Kind::entry, info));
  }
  void end_directory() override { record(SinkEvent::end_event()); }

  std::vector<SinkEvent> events;

 private:
  void record(SinkEvent event) {
    // The size plus one is the number of the current call. With 3, two events are kept and the
    // third call fails unrecorded; the size then stays at 2, so a further call fails as well.
    if (m_fail_at != 0 && events.size() + 1 == m_fail_at) {
      fail(make_error("the sink is full"));
      return;
    }
    events.push_back(std::move(event));
  }
  std::size_t m_fail_at;
};

// Feeds `events` to `sink` in order.
inline void replay(const std::vector<SinkEvent>& events, TreeSink& sink) {
  for (const SinkEvent& event : events) {
    switch (event.kind) {
      case SinkEvent::Kind::begin:
        sink.begin_directory(event.info());
        break;
      case SinkEvent::Kind::entry:
        sink.entry(event.info());
        break;
      case SinkEvent::Kind::end:
        sink.end_directory();
        break;
    }
  }
}

}  // namespace koru
