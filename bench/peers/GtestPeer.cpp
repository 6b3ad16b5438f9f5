// The GoogleTest side of the comparison: N trivial tests registered at run time
// (suites g<i/1000>, names t<i>; N from PEERS_TESTS, 100,000 by default).
//  - PEERS_MODE unset: registers them and runs GoogleTest with its own command line
//    (--gtest_list_tests, --gtest_filter=...).
//  - PEERS_MODE=register: registers them and prints the seconds that took and the
//    process's peak resident size.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Trivial : public testing::Test {
 public:
  void TestBody() override {}
};

int testCount() {
  const char* text = std::getenv("PEERS_TESTS");
  return text != nullptr ? std::atoi(text) : 100000;
}

void registerAll(int count) {
  for (int i = 0; i < count; ++i) {
    const std::string suite = "g" + std::to_string(i / 1000);
    const std::string name = "t" + std::to_string(i);
    testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          []() -> Trivial* { return new Trivial; });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("PEERS_MODE");
  if (mode != nullptr && std::string(mode) == "register") {
    const auto start = std::chrono::steady_clock::now();
    registerAll(testCount());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.6f\nmaxrss_kb %ld\n", seconds, usage.ru_maxrss);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  registerAll(testCount());
  return RUN_ALL_TESTS();
}
