#include <orvane/app/StateFile.h>

#include <orvane/utils/LineReader.h>

#include <cstdio>

namespace Orvane {

StateFile::StateFile(const std::string& name) : mName(name) {}

StateFile::~StateFile() = default;

bool StateFile::readInto(std::list<std::string>& tags) {
  Utils::FileSystem::LineReader reader;
  if (!reader.open(mName)) {
    const std::string message = "The state-file \"" + mName + "\" cannot be opened.\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    return false;
  }
  // Lines of any length come whole, so a long tag is never split into two.
  std::string line;
  while (reader.readLine(line)) tags.push_back(line);
  reader.close();
  return true;
}

}  // namespace Orvane
