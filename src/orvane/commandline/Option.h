#pragma once

#include <orvane/Export.h>

#include <string>

namespace Orvane::Logs {
class Log;
}

namespace Orvane::CommandLine {

class Processor;

/// Called each time its option occurs: the handler data, the option's current
/// argument text, and the log on which to explain a failure. False stops the parse.
using OptionHandler = bool (*)(void* data, const std::string& value, Logs::Log* log);

/// One command-line option: its names, the kind of argument it takes (popt's codes:
/// 0 none, 1 string, 2 int, 3 long) and the handler that runs at each occurrence.
/// Every setter returns the option, so that calls chain.
class ORVANE_API Option {
 public:
  /// A short name of 0 and an empty long name each mean "none".
  Option(char shortName, const std::string& longName, int argKind);
  Option(char shortName, int argKind);
  Option(const std::string& longName, int argKind);
  virtual ~Option();

  Option& setShortName(char shortName);
  Option& setLongName(const std::string& longName);
  Option& useStringArg();
  /// A string argument that may be left out: "--name" gives the handler an empty
  /// value, "--name=value" the value.
  Option& useOptionalStringArg();
  Option& useIntArg();
  Option& useLongArg();
  Option& setStringArg(const std::string& value);
  Option& setIntArg(int value);
  Option& setLongArg(long value);
  /// `data` is passed to `handler` unchanged; a null handler accepts every occurrence.
  Option& setHandler(OptionHandler handler, void* data);
  Option& setDescription(const std::string& description);
  Option& setArgDescription(const std::string& argDescription);

  char getShortName() const { return mShortName; }
  const std::string& getLongName() const { return mLongName; }
  const std::string& getDescription() const { return mDescription; }
  const std::string& getArgDescription() const { return mArgDescription; }
  int getArgKind() const { return mArgKind; }
  /// The argument text of the latest occurrence (or what setStringArg stored).
  const std::string& getStringArg() const { return mStringValue; }
  /// The number popt converted for an int option at its latest occurrence.
  int getIntArg() const { return mIntValue; }
  /// The number popt converted for a long option at its latest occurrence.
  long getLongArg() const { return mLongValue; }

  bool usesArg() const { return mArgKind != 0; }
  bool usesIntArg() const { return mArgKind == 2; }
  bool usesLongArg() const { return mArgKind == 3; }

  /// True without a handler; otherwise the handler's verdict on this occurrence.
  virtual bool handle(Logs::Log* log);

 private:
  // The processor points popt's table at the names and numbers and stores each
  // occurrence's argument text.
  friend class Processor;

  char mShortName;
  std::string mLongName;
  int mArgKind;
  std::string mStringValue;
  int mIntValue = 0;
  long mLongValue = 0;
  std::string mDescription;
  std::string mArgDescription;
  OptionHandler mHandler = nullptr;
  void* mHandlerData = nullptr;
};

}  // namespace Orvane::CommandLine
