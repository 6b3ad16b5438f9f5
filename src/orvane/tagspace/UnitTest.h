#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Log.h>

#include <string>

namespace Orvane {

namespace Logs {
class Listener;
}

/// The base of the framework's built-in checks: a log, and exec() that answers
/// whether the check passed. Failed checks are messages on the log, never exceptions.
/// It has no virtual destructor: checks are made and destroyed as
/// their own class, never through this base.
class ORVANE_API UnitTest {
 public:
  UnitTest();
  UnitTest(const UnitTest&) = delete;
  UnitTest& operator=(const UnitTest&) = delete;
  ~UnitTest();

  /// The listener is not owned.
  void addListener(Logs::Listener* listener);

  virtual bool exec() = 0;

 protected:
  void debug(const std::string& text);
  void error(const std::string& text);

  Logs::Log mLog;
};

namespace TagSpace {

/// The tag space's self-check: it builds a private space with three sample tests and
/// checks it stage by stage through the public queries. Every failed check is one
/// ERROR message; against a sound space the log carries only the opening and closing
/// DEBUG messages.
class ORVANE_API UnitTest : public Orvane::UnitTest {
 public:
  UnitTest();

  bool exec() override;

 protected:
  /// The whole run on a space of type SpaceT, which must offer Space's operations;
  /// exec() runs it on Space. Defined in detail/UnitTestScenario.h, so a check of the
  /// check can run it on a space with a planted fault.
  template <class SpaceT>
  bool run();
};

}  // namespace TagSpace
}  // namespace Orvane
