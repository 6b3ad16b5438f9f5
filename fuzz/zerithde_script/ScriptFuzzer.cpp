// Runs arbitrary texts through the simulator's script language: the part before the
// first NUL byte is loaded as a start script, the rest runs as a script. Waits do not
// sleep and the die statement is disabled, so every input must end with an outcome.
#include <cstdint>
#include <string>

#include "Interpreter.h"

namespace {
class FuzzHost : public Zerithde::Host {
 public:
  void pause(std::int64_t) override {}
  void die() override {}
  bool send(const std::string& text) override { return !text.empty(); }
  std::string takeReplies() override { return "8 SCRIPT_RESULT 0001"; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  Zerithde::Limits limits;
  limits.maxSteps = 20000;
  limits.maxValueBytes = 4096;
  FuzzHost host;
  Zerithde::Interpreter interpreter(host, limits);
  if (split != std::string::npos) {
    interpreter.load(input.substr(0, split), "fuzz.tov");
    interpreter.run(input.substr(split + 1));
  } else {
    interpreter.run(input);
  }
  return 0;
}
