#include <orvane/utils/PerlConversion.h>

#include <cassert>

// Perl's headers come last: their macros break standard headers included after them.
#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>

namespace Orvane::Utils {

AV* convertStringList_STL2Perl(const std::list<std::string>& strings) {
  assert(PERL_GET_THX != nullptr && "a Perl interpreter must be current");
  dTHX;
  AV* array = newAV();
  if (array == nullptr) return nullptr;
  if (!strings.empty()) av_unshift(array, static_cast<SSize_t>(strings.size()));
  SSize_t index = 0;
  for (const std::string& text : strings) {
    SV* element = newSVpvn(text.data(), text.size());
    if (av_store(array, index, element) == nullptr) {
      sv_free(element);
      av_undef(array);
      // Clearing alone would leave the array itself behind.
      SvREFCNT_dec(reinterpret_cast<SV*>(array));
      return nullptr;
    }
    ++index;
  }
  return array;
}

}  // namespace Orvane::Utils
