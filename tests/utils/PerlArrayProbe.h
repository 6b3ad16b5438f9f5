#pragma once

#include <orvane/invksvc/PerlTypes.h>

#include <string>
#include <vector>

// Reads Perl arrays for the tests; Perl's headers stay in the one source file.
namespace Orvane::TestSupport {

/// The elements' bytes, in index order; "<undef>" for an element that is missing.
std::vector<std::string> arrayElements(AV* array);
void releaseArray(AV* array);

}  // namespace Orvane::TestSupport
