// An application built against the installed package: its bus daemon is autostarted
// from the installation (found from libquen's own folder, wherever the prefix is).
#include <orvane/app/App.h>
#include <orvane/app/Batch.h>
#include <orvane/tagspace/Test.h>

#include <cstdio>
#include <list>
#include <string>

namespace {

// Instances differ in their tag alone; group, family and weight are the same for all of them.
class NamedTest : public Orvane::Tests::Test<int> {
 public:
  explicit NamedTest(const std::string& tag) : mTag(tag) {}
  bool prerequisitesSatisfied() override { return true; }
  int exec() override { return 0; }
  int weight() override { return 1; }
  std::string tag() override { return mTag; }
  std::string group() override { return "group"; }
  std::string family() override { return "family"; }
  // The copy is a new heap object that nothing here keeps track of, so it belongs to the caller.
  Orvane::Tests::Test<int>* duplicate() override { return new NamedTest(mTag); }

 private:
  std::string mTag;
};

class ConsumerApp : public Orvane::App {
 public:
  ConsumerApp(int argc, char** argv) : App(argc, argv), mFirst("first"), mSecond("second") {
    // Both tests are already constructed when the body runs, so their addresses can be registered.
    // A virtual call made here resolves to this class's own override.
    registerTests();
  }
  // The tests are members and die right after this body, before the base class; removing them
  // first keeps mSpace from holding dangling pointers.
  ~ConsumerApp() override { unregisterTests(); }

 protected:
  // puts() returns a negative value on failure, so this yields 0 when the line was written and 1
  // when not.
  int showVersion() override { return std::puts("consumer-app 1") < 0; }
  int showHelp() override { return std::puts("usage: consumer-app") < 0; }
  void registerTests() override {
    mSpace.addTest(&mFirst);
    mSpace.addTest(&mSecond);
  }
  void unregisterTests() override {
    mSpace.removeTest(&mFirst);
    mSpace.removeTest(&mSecond);
  }
  // All three creators choose Batch, so the run is the same whichever mode is asked for.
  void createGraphicalAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }
  void createNographAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }
  void createBatchAppCtrl() override { mAppCtrl = new Orvane::AppCtrl::Batch; }

 public:
  void runTests(std::list<std::string>& tags) override {
    // Only prints the tags; exec() of the tests is not called here.
    for (const std::string& tag : tags) std::printf("ran %s\n", tag.c_str());
  }
  void reportResults(std::list<std::string>& tags) override {
    std::printf("%zu ran\n", tags.size());
  }

 private:
  NamedTest mFirst;
  NamedTest mSecond;
};

}  // namespace

int main(int argc, char** argv) {
  ConsumerApp app(argc, argv);
  return app.main();
}
