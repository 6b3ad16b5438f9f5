/*
 * Sends a one-line script to the design environment, waits for it to finish and compares the
 * answer, as text, with the sum worked out here.
 */
#include "TovTest.h"

#include <orvane/invksvc/TOVScript.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace Demo {

namespace {

const int kLimit = 10;

std::string programDir() {
  char path[4096];
  // readlink() writes no terminating zero, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  const std::string full(path, static_cast<std::size_t>(length));
  return full.substr(0, full.find_last_of('/'));
}

}  // namespace

TovTest::TovTest() {
  if (std::getenv("ZERITH_DIR") == nullptr) {
    const std::string dir = programDir();
    if (!dir.empty()) ::setenv("ZERITH_DIR", (dir + "/../share/zerith").c_str(), 0);
  }
}

int TovTest::exec() {
  Orvane::InvkSvc::TOVScript script("return sum_to(" + std::to_string(kLimit) + ");");
  if (!script.eval()) {
    error("the design environment could not be started or given the script");
    return 1;
  }
  if (!script.wait() || script.failed()) {
    error("the TOV script failed: " + script.result());
    return 1;
  }
  // The closed form gives 10 * 11 / 2 = 55, so the answer has to be the text "55".
  const std::string expected = std::to_string(kLimit * (kLimit + 1) / 2);
  if (script.result() != expected) {
    error("the design environment answered " + script.result() + ", expected " + expected);
    return 1;
  }
  info("the design environment answered " + script.result());
  return 0;
}

}  // namespace Demo
