// Replays fuzz inputs without libFuzzer: every file named on the command line, or
// found directly inside a directory named there, goes through the target once.
// Options in libFuzzer's "-name=value" form are accepted and ignored.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!arg.empty() && arg[0] == '-') continue;
    struct stat info;
    if (::stat(arg.c_str(), &info) != 0) {
      std::fprintf(stderr, "no such input: %s\n", arg.c_str());
      return 1;
    }
    if (S_ISDIR(info.st_mode)) {
      DIR* dir = ::opendir(arg.c_str());
      if (dir == nullptr) return 1;
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        count += replayFile(arg + "/" + name);
      }
      ::closedir(dir);
    } else {
      count += replayFile(arg);
    }
  }
  std::printf("replayed %d inputs\n", count);
  return 0;
}
