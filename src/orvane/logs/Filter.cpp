/*
 * Relays messages by severity: with threshold WARNING, 2 and 3 reach the listeners while 0 and 1
 * stop.
 */
#include <orvane/logs/Filter.h>

#include <orvane/logs/Msg.h>

namespace Orvane::Logs {

Filter::Filter(Listener* target, MsgType threshold) : mThreshold(threshold) { addListener(target); }

Filter::~Filter() = default;

void Filter::receive(Broadcaster*, Msg* msg) {
  if (static_cast<int>(msg->type()) >= static_cast<int>(mThreshold)) broadcast(msg);
}

}  // namespace Orvane::Logs
