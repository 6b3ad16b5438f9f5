// An application with a large registry for the listing benchmark: FAMILIES families
// of GROUPS groups of TESTS tests each (100,000 tests by default).
#include <orvane/app/Batch.h>

#include "doubles/FixedTagTest.h"
#include "doubles/MinimalApp.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using Orvane::TestSupport::FixedTagTest;

// Fills the inherited tag space with generated tests under regular names, while main only builds
// the application and returns what its inherited main() gives. The same batch controller is
// installed whichever of the three kinds is requested.
class ListingApp : public Orvane::TestSupport::MinimalApp {
 public:
  using MinimalApp::MinimalApp;

 protected:
  void registerTests() override {
    const int families = 10, groups = 100, tests = 100;
    mTests.reserve(static_cast<std::size_t>(families * groups * tests));
    for (int f = 0; f < families; ++f) {
      const std::string family = "family" + std::to_string(f);
      for (int g = 0; g < groups; ++g) {
        const std::string group = family + "-group" + std::to_string(g);
        for (int t = 0; t < tests; ++t) {
          // Group and tag repeat the outer names so they stay distinct across families: f=3, g=7,
          // t=42 gives group "family3-group7" and tag "family3-group7-test42".
          mTests.push_back(
              std::make_unique<FixedTagTest>(group + "-test" + std::to_string(t), group, family));
          // The space gets a raw pointer while mTests keeps ownership; growing the vector would
          // not move the heap objects.
          mSpace.addTest(mTests.back().get());
        }
      }
    }
    mSpace.addShortcut("first", {"family0"});
  }
  void createGraphicalAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }
  void createNographAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }
  void createBatchAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }

 private:
  std::vector<std::unique_ptr<FixedTagTest>> mTests;
};

}  // namespace

int main(int argc, char** argv) {
  ListingApp app(argc, argv);
  return app.main();
}
