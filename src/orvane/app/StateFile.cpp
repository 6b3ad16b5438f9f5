#include <orvane/app/StateFile.h>

#include <orvane/utils/LineReader.h>
#include <orvane/utils/StringUtils.h>

#include <cstdio>
#include <new>

namespace Orvane {

namespace {

using Utils::FileSystem::LineReader;

// The first line is the one an unopenable state file has always given. When the file
// did open but could not be read as a state file, a second line says why, for that
// first line alone would mislead. The name may hold any byte but '/' and NUL, so its
// control characters are shown escaped.
void reportUnreadable(const std::string& name, const std::string& reason) {
  const std::string shown = Utils::escapeControls(name);
  std::string message = "The state-file \"" + shown + "\" cannot be opened.\n";
  if (!reason.empty()) message += "\"" + shown + "\" " + reason + ".\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

StateFile::StateFile(const std::string& name) : mName(name) {}

StateFile::~StateFile() = default;

bool StateFile::readInto(std::list<std::string>& tags) {
  LineReader reader;
  if (!reader.open(mName)) {
    reportUnreadable(mName, reader.failure() == LineReader::Failure::CANNOT_OPEN ? std::string()
                                                                                 : reader.reason());
    return false;
  }
  // The lines are gathered apart, so that a file that fails part way selects nothing.
  // Each line comes whole, up to the reader's limit; a longer one fails the file.
  std::list<std::string> read;
  std::string reason;
  try {
    std::string line;
    while (reader.readLine(line)) read.push_back(line);
    reason = reader.reason();
  } catch (const std::bad_alloc&) {
    reason = "cannot be read: out of memory";
  }
  reader.close();
  if (!reason.empty()) {
    reportUnreadable(mName, reason);
    return false;
  }
  tags.splice(tags.end(), read);
  return true;
}

}  // namespace Orvane
