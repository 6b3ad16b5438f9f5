/*
 * Asks the dynamic linker which file this code was loaded from and cuts that path at its last
 * slash.
 */
#include <orvane/utils/detail/LibraryDirectory.h>

#include <dlfcn.h>

namespace Orvane::Utils::Detail {

std::string libraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  const std::string path = info.dli_fname;
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Cutting "/a.so" at 0 would leave an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace Orvane::Utils::Detail
