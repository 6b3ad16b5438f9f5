/*
 * Hands App either the owned or the borrowed argument vector, and adds or removes the listed tests
 * in the tag space in list order.
 */
#include "doubles/MinimalApp.h"

namespace Orvane::TestSupport {

MinimalApp::MinimalApp(const char* programName)
    : OwnedArguments{programName}, App(mOwnedArgs.argc(), mOwnedArgs.argv()) {}

MinimalApp::MinimalApp(int argc, char** argv) : OwnedArguments{}, App(argc, argv) {}

void MinimalApp::registerTests() {
  for (Tests::_Test* test : tests) mSpace.addTest(test);
}

void MinimalApp::unregisterTests() {
  for (Tests::_Test* test : tests) mSpace.removeTest(test);
}

}  // namespace Orvane::TestSupport
