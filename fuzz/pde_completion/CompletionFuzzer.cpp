// Feeds arbitrary bus texts to the completion parser and checks what it promises:
// a declined text is left alone; a taken one is cut right after a token that holds
// no separator, and the completion text lies inside the original message.
#include <orvane/invksvc/detail/CompletionParser.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
const std::size_t kBuffer = 5804;
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= kBuffer) size = kBuffer - 1;
  std::vector<char> message(data, data + size);
  message.push_back('\0');
  const std::vector<char> original = message;
  const std::size_t length = std::strlen(original.data());

  Orvane::InvkSvc::detail::Completion completion;
  if (!Orvane::InvkSvc::detail::parseCompletion(message.data(), completion)) {
    check(message == original);
    return 0;
  }
  const std::size_t head = completion.success ? 14 : 13;
  check(std::strncmp(original.data(), completion.success ? "SCRIPT_RESULT " : "SCRIPT_ERROR ",
                     head) == 0);
  check(completion.token == message.data() + head);
  const std::size_t tokenLength = std::strlen(completion.token);
  check(std::strlen(message.data()) == head + tokenLength);
  check(std::strpbrk(completion.token, " \t") == nullptr);
  const std::size_t textLength = std::strlen(completion.text);
  if (head + tokenLength == length) {
    check(textLength == 0);
  } else {
    check(completion.text == message.data() + head + tokenLength + 1);
    check(std::strcmp(completion.text, original.data() + head + tokenLength + 1) == 0);
  }
  return 0;
}
