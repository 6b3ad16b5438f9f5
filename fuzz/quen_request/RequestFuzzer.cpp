// Feeds arbitrary frames to the daemon's request parser and the listing-line parser.
// The first byte picks the category (around the daemon protocol's range), the rest is
// the text. Cleaned fields must never carry control characters (C0, DEL, C1 as single
// bytes or as UTF-8) or exceed their limit, cleaning one again must leave it as it is,
// and a listing line that parses must format back to itself.
#include "Frame.h"
#include "Request.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void checkField(const std::string& field) {
  if (field.size() > Quen::Request::MAX_FIELD) std::abort();
  for (std::size_t i = 0; i < field.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7f) std::abort();
    // 0x80-0x9F may only continue a sequence, and never after 0xC2 (U+0080-U+009F).
    if (c >= 0x80 && c <= 0x9f) {
      const unsigned char before = i > 0 ? static_cast<unsigned char>(field[i - 1]) : 0;
      if (before < 0x80 || before == 0xc2) std::abort();
    }
  }
  if (Quen::cleanField(field.data(), field.size()) != field) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t category = 56 + data[0] % 40;
  std::vector<char> text(data + 1, data + size);
  const Quen::Request request = Quen::parseRequest(category, text.data(), text.size());
  switch (request.kind) {
    case Quen::Request::HELLO:
      if (request.text.empty()) std::abort();
      checkField(request.text);
      break;
    case Quen::Request::STATUS:
      checkField(request.text);
      break;
    case Quen::Request::TERMINATE:
      if (request.pid < 1) std::abort();
      break;
    case Quen::Request::INVALID:
      if (request.error.empty()) std::abort();
      break;
    default:
      break;
  }
  Quen::ListEntry entry;
  if (Quen::parseEntry(text.data(), text.size(), entry)) {
    const std::string line = Quen::formatEntry(entry);
    Quen::ListEntry again;
    if (!Quen::parseEntry(line.data(), line.size(), again) || again.pid != entry.pid ||
        again.program != entry.program || again.status != entry.status ||
        again.since != entry.since)
      std::abort();
  }
  return 0;
}
