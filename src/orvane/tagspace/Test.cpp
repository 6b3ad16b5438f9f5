#include <orvane/tagspace/Test.h>

namespace Orvane::Tests {

// The instantiation that the library exports; its self-check's sample test uses it.
template class Test<int>;

}  // namespace Orvane::Tests
