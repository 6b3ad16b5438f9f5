#include <orvane/utils/PerlConversion.h>

#include <orvane/invksvc/detail/PerlModule.h>

namespace Orvane::Utils {

// The body needs the Perl runtime, so it lives in the Perl module; a current
// interpreter means the module is loaded already.
AV* convertStringList_STL2Perl(const std::list<std::string>& strings) {
  const InvkSvc::Detail::PerlModuleTable* module = InvkSvc::Detail::perlModule();
  return module != nullptr ? module->convertStringList(strings) : nullptr;
}

}  // namespace Orvane::Utils
