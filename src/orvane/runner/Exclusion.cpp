#include <orvane/runner/Exclusion.h>

#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/UnknownNodeException.h>

namespace Orvane::Runner {

bool excludedTests(const TagSpace::Space& space, const std::vector<std::string>& tags,
                   std::unordered_set<std::string>& tests, std::string& unknownTag) {
  for (const std::string& tag : tags) {
    // flatten() throws for a tag that nothing defines and for a placeholder on the way,
    // as the selection does; the space also logs it, on its own log.
    if (!space.isDefined(tag)) {
      unknownTag = tag;
      return false;
    }
    try {
      for (const std::string& test : space.flatten(tag)) tests.insert(test);
    } catch (const TagSpace::UnknownNodeException& e) {
      unknownTag = e.getTag();
      return false;
    }
  }
  return true;
}

}  // namespace Orvane::Runner
