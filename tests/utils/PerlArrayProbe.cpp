/*
 * Copies Perl arrays into strings and releases them for the tests. Both functions fetch the
 * current thread's interpreter with dTHX, so its context must be set before they are called.
 */
#include "PerlArrayProbe.h"

#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>

namespace Orvane::TestSupport {

std::vector<std::string> arrayElements(AV* array) {
  dTHX;
  std::vector<std::string> elements;
  // The highest index, not the count: -1 for an empty array, which skips the loop.
  const SSize_t last = av_len(array);
  for (SSize_t i = 0; i <= last; ++i) {
    SV** element = av_fetch(array, i, 0);
    if (element == nullptr || !SvOK(*element)) {
      elements.push_back("<undef>");
      continue;
    }
    STRLEN length = 0;
    const char* bytes = SvPV(*element, length);
    elements.emplace_back(bytes, length);
  }
  return elements;
}

void releaseArray(AV* array) {
  dTHX;
  SvREFCNT_dec(reinterpret_cast<SV*>(array));
}

}  // namespace Orvane::TestSupport
