#include <orvane/commandline/Processor.h>

#include <orvane/commandline/Argv.h>
#include <orvane/utils/StringUtils.h>

#include <popt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Orvane::CommandLine {

Processor::Processor(const Argv& argv)
    : Processor(argv.argc(), const_cast<const char**>(argv.argv())) {}

Processor::Processor(int argc, const char** argv) : mArgc(argc), mArgv(argv) {}

Processor::~Processor() {
  // popt's table points into the options, so it goes before them.
  destroyContext();
  for (Option* option : mOptions) delete option;
}

Option& Processor::operator[](char shortName) {
  for (Option* option : mOptions)
    if (option->getShortName() == shortName) return *option;
  mOptions.push_back(new Option(shortName, 0));
  return *mOptions.back();
}

Option& Processor::operator[](const std::string& longName) {
  for (Option* option : mOptions)
    if (option->getLongName() == longName) return *option;
  mOptions.push_back(new Option(longName, 0));
  return *mOptions.back();
}

void Processor::addListener(Logs::Listener* listener) { mLog.addListener(listener); }

void Processor::assemblePoptOptions() {
  delete[] mPoptOptions;
  mPoptOptions = new poptOption[mOptions.size() + 1]();
  for (std::size_t i = 0; i < mOptions.size(); ++i) {
    Option* option = mOptions[i];
    poptOption& record = mPoptOptions[i];
    // An empty long name would make popt take "--=x" for this option.
    record.longName = option->mLongName.empty() ? nullptr : option->mLongName.c_str();
    record.shortName = option->mShortName;
    record.argInfo = static_cast<unsigned int>(option->mArgKind);
    if (option->usesIntArg())
      record.arg = &option->mIntValue;
    else if (option->usesLongArg())
      record.arg = &option->mLongValue;
    else
      record.arg = nullptr;
    record.val = static_cast<int>(i + 1);
    record.descrip = option->mDescription.c_str();
    record.argDescrip = option->mArgDescription.c_str();
  }
}

bool Processor::createContext() {
  if (mContext != nullptr) return true;
  assemblePoptOptions();
  // A null array counts as empty. The name matters to popt's aliases; an empty
  // vector has no first element to read, since an array made by
  // Argv::duplicateArgs has no terminating null pointer.
  const int argc = mArgv != nullptr ? mArgc : 0;
  const char* name = argc > 0 ? mArgv[0] : nullptr;
  mContext = poptGetContext(name, argc, mArgv, mPoptOptions, POPT_CONTEXT_KEEP_FIRST);
  if (mContext == nullptr) {
    mLog << Logs::ERROR << "Couldn't create the popt context." << ends;
    return false;
  }
  // popt leaves errno at ENOENT even when it read everything there was to read, so
  // only the return value tells a failure.
  if (poptReadDefaultConfig(mContext, 0) != 0) {
    const int error = errno;
    mLog << Logs::WARNING << "Couldn't read the popt configuration file: " << std::strerror(error)
         << ends;
  }
  return true;
}

void Processor::destroyContext() {
  if (mContext != nullptr) {
    poptFreeContext(mContext);
    mContext = nullptr;
  }
  delete[] mPoptOptions;
  mPoptOptions = nullptr;
}

bool Processor::processOptions() {
  if (!createContext()) return false;
  const int count = static_cast<int>(mOptions.size());
  for (;;) {
    const int r = poptGetNextOpt(mContext);
    if (r == -1) return true;
    if (r < -1) {
      // The option is the user's text: its control characters are shown escaped, so
      // that it cannot drive the terminal the message goes to.
      const char* bad = poptBadOption(mContext, 0);
      mLog << Logs::ERROR << Utils::escapeControls(bad != nullptr ? bad : "") << ": "
           << poptStrerror(r) << ends;
      return false;
    }
    if (r == 0) continue;
    if (r > count) {
      mLog << Logs::ERROR << "Invalid option ID returned from poptGetNextOpt." << ends;
      return false;
    }
    Option* option = mOptions[static_cast<std::size_t>(r - 1)];
    if (option->usesArg()) {
      char* arg = poptGetOptArg(mContext);
      option->mStringValue.assign(arg != nullptr ? arg : "");
      std::free(arg);
    }
    if (!option->handle(&mLog)) return false;
  }
}

const char** Processor::getLeftoverArgs() {
  if (mContext == nullptr) {
    std::fputs("Orvane::CommandLine::Processor::getLeftoverArgs() called with no active context\n",
               stderr);
    return nullptr;
  }
  return poptGetArgs(mContext);
}

}  // namespace Orvane::CommandLine
