#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Log.h>

#include <string>

namespace Orvane::Tests {

/// The abstract test. A test names its tag, group and family, which the tag space
/// reads when it is registered; the framework never runs a test and never keeps or
/// deletes one: applications own their tests.
class ORVANE_API _Test {
 public:
  _Test();
  _Test(const _Test&) = delete;
  _Test& operator=(const _Test&) = delete;
  virtual ~_Test();

  virtual bool prerequisitesSatisfied() = 0;
  virtual int exec() = 0;
  virtual int weight() = 0;
  virtual std::string tag() = 0;
  virtual std::string group() = 0;
  virtual std::string family() = 0;
  /// Raises the aborted flag and does nothing else; the running test polls it.
  virtual void abort();

  /// One message of that severity on the test's log, the text unchanged.
  void debug(const std::string& text);
  void info(const std::string& text);
  void warning(const std::string& text);
  void error(const std::string& text);

  /// The test's log, for the code that runs the test to attach listeners to and for
  /// bindings that report on the test's behalf.
  Logs::Log& log() { return mLog; }
  /// Whether abort() was called.
  bool aborted() const { return mAborted; }

 protected:
  bool mAborted;
  Logs::Log mLog;
};

}  // namespace Orvane::Tests
