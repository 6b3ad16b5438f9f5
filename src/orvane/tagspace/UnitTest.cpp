/*
 * Forwards a check's messages to the listeners on its log, and runs the tag space scenario against
 * the real Space.
 */
#include <orvane/tagspace/UnitTest.h>

#include <orvane/tagspace/Space.h>
#include <orvane/tagspace/detail/UnitTestScenario.h>

namespace Orvane {

UnitTest::UnitTest() = default;

UnitTest::~UnitTest() = default;

void UnitTest::addListener(Logs::Listener* listener) { mLog.addListener(listener); }

void UnitTest::debug(const std::string& text) { mLog.broadcast(Logs::DEBUG, text); }

void UnitTest::error(const std::string& text) { mLog.broadcast(Logs::ERROR, text); }

namespace TagSpace {

UnitTest::UnitTest() = default;

// Instantiates the run template here, which needs the scenario header's definition.
bool UnitTest::exec() { return run<Space>(); }

}  // namespace TagSpace
}  // namespace Orvane
