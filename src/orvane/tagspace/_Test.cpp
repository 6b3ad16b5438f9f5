/*
 * Gives concrete tests their defaults: no skip reason, no time limit of their own, and messages
 * broadcast on their log.
 */
#include <orvane/tagspace/_Test.h>

namespace Orvane::Tests {

_Test::_Test() : mAborted(false) {}

_Test::~_Test() = default;

// Pairs with the acquire load in aborted(), so a poller seeing true also sees the caller's earlier
// writes.
void _Test::abort() { mAborted.store(true, std::memory_order_release); }

std::string _Test::skipReason() { return std::string(); }

double _Test::timeoutSeconds() { return -1; }

void _Test::debug(const std::string& text) { mLog.broadcast(Logs::DEBUG, text); }
void _Test::info(const std::string& text) { mLog.broadcast(Logs::INFO, text); }
void _Test::warning(const std::string& text) { mLog.broadcast(Logs::WARNING, text); }
void _Test::error(const std::string& text) { mLog.broadcast(Logs::ERROR, text); }

}  // namespace Orvane::Tests
