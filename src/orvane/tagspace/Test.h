#pragma once

#include <orvane/Export.h>
#include <orvane/tagspace/_Test.h>

namespace Orvane::Tests {

/// A test fed with an input of type T. The input is borrowed: the test never copies
/// or frees it, and whoever sets it keeps it alive while the test uses it.
template <typename T>
class ORVANE_API Test : public _Test {
 public:
  Test() : mInput(nullptr) {}
  ~Test() override {}

  void abort() override { _Test::abort(); }
  /// Stores the pointer as given, null included.
  virtual void setInput(const T* input) { mInput = input; }
  /// A new test of the same dynamic class, allocated with new; the caller owns it.
  virtual Test<T>* duplicate() = 0;

  const T* input() const { return mInput; }

 protected:
  const T* mInput;
};

// The library carries this instantiation; applications instantiate their own types.
extern template class Test<int>;

}  // namespace Orvane::Tests
