/*
 * Holds one option's definition and the values it last received. The setters run before the first
 * parse, because the processor then builds popt's table with pointers into the strings and numbers
 * kept here. On each occurrence the processor stores the argument text, then calls handle, whose
 * result decides whether parsing goes on.
 */
#include <orvane/commandline/Option.h>

#include <popt.h>

#include <cassert>

namespace Orvane::CommandLine {

Option::Option(char shortName, const std::string& longName, int argKind)
    : mShortName(shortName), mLongName(longName), mArgKind(argKind) {
  // popt would write through a null address for any other kind.
  assert(argKind >= 0 && argKind <= 3 && "argument kind must be 0 (none), 1, 2 or 3");
}

Option::Option(char shortName, int argKind) : Option(shortName, std::string(), argKind) {}

Option::Option(const std::string& longName, int argKind) : Option(0, longName, argKind) {}

Option::~Option() = default;

Option& Option::setShortName(char shortName) {
  mShortName = shortName;
  return *this;
}

Option& Option::setLongName(const std::string& longName) {
  mLongName = longName;
  return *this;
}

Option& Option::useStringArg() {
  mArgKind = 1;
  return *this;
}

Option& Option::useOptionalStringArg() {
  // Still nonzero and neither 2 nor 3, so the processor gives popt no address and fetches the text
  // itself.
  mArgKind = POPT_ARG_STRING | POPT_ARGFLAG_OPTIONAL;
  return *this;
}

Option& Option::useIntArg() {
  mArgKind = 2;
  return *this;
}

Option& Option::useLongArg() {
  mArgKind = 3;
  return *this;
}

Option& Option::setStringArg(const std::string& value) {
  // Overwrites the whole kind, so an earlier optional flag is lost.
  useStringArg();
  mStringValue = value;
  return *this;
}

Option& Option::setIntArg(int value) {
  useIntArg();
  // popt writes to this same field, so the value stands until the option occurs.
  mIntValue = value;
  return *this;
}

Option& Option::setLongArg(long value) {
  useLongArg();
  mLongValue = value;
  return *this;
}

Option& Option::setHandler(OptionHandler handler, void* data) {
  mHandler = handler;
  mHandlerData = data;
  return *this;
}

Option& Option::setDescription(const std::string& description) {
  mDescription = description;
  return *this;
}

Option& Option::setArgDescription(const std::string& argDescription) {
  mArgDescription = argDescription;
  return *this;
}

bool Option::handle(Logs::Log* log) {
  if (mHandler == nullptr) return true;
  return mHandler(mHandlerData, mStringValue, log);
}

}  // namespace Orvane::CommandLine
