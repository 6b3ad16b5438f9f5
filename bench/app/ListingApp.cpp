// An application with a large registry for the listing benchmark: FAMILIES families
// of GROUPS groups of TESTS tests each (100,000 tests by default).
#include <orvane/app/App.h>
#include <orvane/app/Batch.h>
#include <orvane/tagspace/_Test.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class NamedTest : public Orvane::Tests::_Test {
 public:
  NamedTest(std::string tag, std::string group, std::string family)
      : mTag(std::move(tag)), mGroup(std::move(group)), mFamily(std::move(family)) {}
  bool prerequisitesSatisfied() override { return true; }
  int exec() override { return 0; }
  int weight() override { return 1; }
  std::string tag() override { return mTag; }
  std::string group() override { return mGroup; }
  std::string family() override { return mFamily; }

 private:
  std::string mTag, mGroup, mFamily;
};

class ListingApp : public Orvane::App {
 public:
  using Orvane::App::App;
  void runTests(std::list<std::string>&) override {}
  void reportResults(std::list<std::string>&) override {}

 protected:
  int showVersion() override { return 0; }
  int showHelp() override { return 0; }
  void registerTests() override {
    const int families = 10, groups = 100, tests = 100;
    mTests.reserve(static_cast<std::size_t>(families * groups * tests));
    for (int f = 0; f < families; ++f) {
      const std::string family = "family" + std::to_string(f);
      for (int g = 0; g < groups; ++g) {
        const std::string group = family + "-group" + std::to_string(g);
        for (int t = 0; t < tests; ++t) {
          mTests.push_back(
              std::make_unique<NamedTest>(group + "-test" + std::to_string(t), group, family));
          mSpace.addTest(mTests.back().get());
        }
      }
    }
    mSpace.addShortcut("first", {"family0"});
  }
  void unregisterTests() override {}
  void createGraphicalAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }
  void createNographAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }
  void createBatchAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }

 private:
  std::vector<std::unique_ptr<NamedTest>> mTests;
};

}  // namespace

int main(int argc, char** argv) {
  ListingApp app(argc, argv);
  return app.main();
}
