#pragma once

#include <orvane/Export.h>

namespace Orvane::CommandLine {

/// A process-style argument vector: a count and an array of string pointers. The
/// array is shared, never copied, and may belong to the Argv (then it came from
/// `malloc` and is released with `free`); the strings never belong to it.
class ORVANE_API Argv {
 public:
  /// Stores the three values unchanged.
  Argv(int argc, char** argv, bool owns = false);
  /// The count is countArgs(argv): the array must end with a null pointer.
  explicit Argv(char** argv, bool owns = false);
  // A copy would release an owned array a second time.
  Argv(const Argv&) = delete;
  Argv& operator=(const Argv&) = delete;
  /// Releases the array when it is owned, never the strings.
  virtual ~Argv();

  int argc() const { return mArgc; }
  char** argv() const { return mArgv; }
  /// duplicateArgs(argc(), argv()): the caller owns the array and its strings.
  char** duplicate() const;

  /// Each set first releases the current array when it is owned. The current array
  /// itself must not be passed back while it is owned.
  void set(int argc, char** argv);
  void set(int argc, char** argv, bool owns);
  void set(char** argv);
  void set(char** argv, bool owns);

  /// The number of pointers before the first null pointer; 0 for a null array.
  static int countArgs(const char** argv);
  /// A `malloc`ed array of exactly `argc` `strdup` copies, with no terminating null
  /// pointer; null when the array cannot be allocated. The caller frees both levels.
  static char** duplicateArgs(int argc, char** argv);

  /// Index of the first element equal to `arg`, or -1.
  int findArg(const char* arg) const;
  /// Removes `count` elements at `index` in place and nulls the vacated tail. The
  /// caller guarantees 0 <= index, 0 <= count and index + count <= argc().
  void removeArg(int index, int count);
  /// Removes the first element equal to `arg`; false when there is none.
  bool removeArg(const char* arg);

 private:
  void release(char** incoming);

  int mArgc;
  char** mArgv;
  bool mOwns;
};

}  // namespace Orvane::CommandLine
