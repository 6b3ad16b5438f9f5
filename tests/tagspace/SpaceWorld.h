#pragma once

#include <orvane/tagspace/Space.h>

#include "SampleTests.h"
#include "support/RecordingListener.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// A space whose log is recorded, with the tests registered in it kept alive.
struct SpaceWorld {
  SpaceWorld() { space.addListener(&listener); }

  void add(const std::string& tag, const std::string& group, const std::string& family) {
    tests.push_back(std::make_unique<NamedTest>(tag, group, family));
    space.addTest(tests.back().get());
  }

  /// The recorded lines from `from` on, each with its severity label.
  std::vector<std::string> linesSince(std::size_t from) const {
    std::vector<std::string> all = listener.lines();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }

  std::vector<std::string> errorsSince(std::size_t from) const {
    std::vector<std::string> out;
    for (const std::string& line : linesSince(from))
      if (line.rfind("[ERROR] ", 0) == 0) out.push_back(line);
    return out;
  }

  std::size_t mark() const { return listener.records.size(); }

  // The listener outlives the space, whose destructor still reports.
  RecordingListener listener;
  std::deque<std::unique_ptr<NamedTest>> tests;
  TagSpace::Space space;
};

using Tags = std::list<std::string>;

}  // namespace Orvane::TestSupport
