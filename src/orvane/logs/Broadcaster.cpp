/*
 * Delivers messages to a list of unowned listeners, one after another on the caller's stack. The
 * severity shorthands go through the virtual two-argument broadcast, so a subclass that overrides
 * it, as Log does, also decides how long their messages live.
 */
#include <orvane/logs/Broadcaster.h>

#include <orvane/logs/Listener.h>
#include <orvane/logs/Msg.h>

#include <algorithm>

namespace Orvane::Logs {

Listener::~Listener() = default;

Broadcaster::~Broadcaster() = default;

void Broadcaster::addListener(Listener* listener) {
  if (!mListeners) mListeners = std::make_unique<std::vector<Listener*>>();
  mListeners->push_back(listener);
}

bool Broadcaster::removeListener(Listener* listener) {
  if (!mListeners) return false;
  auto it = std::find(mListeners->begin(), mListeners->end(), listener);
  if (it == mListeners->end()) return false;
  mListeners->erase(it);
  return true;
}

void Broadcaster::broadcast(MsgType type, const std::string& text) {
  Msg msg(type, text);
  broadcast(&msg);
}

void Broadcaster::broadcast(Msg* msg) {
  // Indexed, not iterated: a listener must not change this list during delivery,
  // but if one appends anyway the loop stays within bounds.
  if (!mListeners) return;
  // This refers to the vector object, so it stays good when an append reallocates the elements.
  // Removing the current or an earlier entry during the loop would skip a listener.
  const std::vector<Listener*>& listeners = *mListeners;
  for (std::size_t i = 0; i < listeners.size(); ++i) listeners[i]->receive(this, msg);
}

void Broadcaster::debug(const std::string& text) { broadcast(DEBUG, text); }
void Broadcaster::info(const std::string& text) { broadcast(INFO, text); }
void Broadcaster::warning(const std::string& text) { broadcast(WARNING, text); }
void Broadcaster::error(const std::string& text) { broadcast(ERROR, text); }

}  // namespace Orvane::Logs
