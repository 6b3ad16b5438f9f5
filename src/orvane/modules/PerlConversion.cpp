#include <orvane/utils/PerlConversion.h>

#include <orvane/modules/PerlModule.h>

namespace Orvane::Utils {

// The body needs the Perl runtime, so it lives in the Perl module; a current
// interpreter means the module is loaded already.
AV* convertStringList_STL2Perl(const std::list<std::string>& strings) {
  const Modules::PerlModuleTable* module = Modules::perlModule();
  return module != nullptr ? module->convertStringList(strings) : nullptr;
}

}  // namespace Orvane::Utils
