#pragma once

#include <orvane/Export.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace Orvane::TagSpace {
class Space;
}

namespace Orvane::Runner {

/// The tests that `tags` stand for, each tag (a test, group, family or shortcut)
/// expanded as a selection of it would be, so that excluding a shortcut leaves out
/// exactly what selecting it would run. False, with the first tag that names nothing
/// (or reaches only a placeholder) in `unknownTag`.
ORVANE_API bool excludedTests(const TagSpace::Space& space, const std::vector<std::string>& tags,
                              std::unordered_set<std::string>& tests, std::string& unknownTag);

}  // namespace Orvane::Runner
