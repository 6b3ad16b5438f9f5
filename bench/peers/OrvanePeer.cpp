// The Orvane side of the comparison with GoogleTest: N trivial tests (tags t<i>, groups
// g<i/1000>, families f<i/100000>; N from PEERS_TESTS, 100,000 by default).
//  - PEERS_MODE unset: a runner application with those tests as cases, run with its
//    own command line (--show-tests, --batch -t ..., --batch -f ...).
//  - PEERS_MODE=classic: the same tests as objects that the application registers in
//    its tag space itself (registerTests), without the runner; for --show-tests.
//  - PEERS_MODE=register: builds N test objects and registers them in a tag space, as
//    an application's registerTests() does, and prints the seconds that took and the
//    process's peak resident size.
#include <orvane/app/Batch.h>
#include <orvane/runner/RunnerApp.h>
#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/Test.h>

#include "doubles/MinimalApp.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Orvane::Tests::Case;
using Orvane::Tests::Check;

// A test as an application writes one: only its names, so that both frameworks register
// the same amount of data (the shared FixedTagTest carries settable answers besides).
class PeerTest : public Orvane::Tests::Test<int> {
 public:
  PeerTest(std::string tag, std::string group, std::string family)
      : mTag(std::move(tag)), mGroup(std::move(group)), mFamily(std::move(family)) {}
  bool prerequisitesSatisfied() override { return true; }
  int exec() override { return 0; }
  int weight() override { return 1; }
  std::string tag() override { return mTag; }
  std::string group() override { return mGroup; }
  std::string family() override { return mFamily; }
  Test<int>* duplicate() override { return new PeerTest(mTag, mGroup, mFamily); }

 private:
  std::string mTag, mGroup, mFamily;
};

int testCount() {
  const char* text = std::getenv("PEERS_TESTS");
  return text != nullptr ? std::atoi(text) : 100000;
}

int registerOnly(int count) {
  std::vector<std::unique_ptr<PeerTest>> tests;
  Orvane::TagSpace::Space space;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    tests.push_back(std::make_unique<PeerTest>("t" + std::to_string(i),
                                               "g" + std::to_string(i / 1000),
                                               "f" + std::to_string(i / 100000)));
    space.addTest(tests.back().get());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds %.6f\nmaxrss_kb %ld\n", seconds, usage.ru_maxrss);
  return space.isTest("t0") ? 0 : 1;
}

// An application of the classic kind: it owns its test objects and registers them
// when the framework asks.
class ClassicApp : public Orvane::TestSupport::MinimalApp {
 public:
  using MinimalApp::MinimalApp;

 protected:
  void registerTests() override {
    const int count = testCount();
    for (int i = 0; i < count; ++i) {
      mTests.push_back(std::make_unique<PeerTest>("t" + std::to_string(i),
                                                  "g" + std::to_string(i / 1000),
                                                  "f" + std::to_string(i / 100000)));
      mSpace.addTest(mTests.back().get());
    }
  }
  void createBatchAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }

 private:
  std::vector<std::unique_ptr<PeerTest>> mTests;
};

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("PEERS_MODE");
  if (mode != nullptr && std::string(mode) == "register") return registerOnly(testCount());
  if (mode != nullptr && std::string(mode) == "classic") {
    ClassicApp app(argc, argv);
    return app.main();
  }
  Orvane::Runner::RunnerApp app(argc, argv, "orvane-peer", "1.0");
  const int count = testCount();
  for (int i = 0; i < count; ++i)
    app.add(Case("f" + std::to_string(i / 100000), "g" + std::to_string(i / 1000),
                 "t" + std::to_string(i), [](Check&) {}));
  return app.main();
}
