/*
 * Stores each received message as a record and renders the records as labelled lines; the ordering
 * variant first notes the arrival in a shared list, then records as its base does.
 */
#include "support/RecordingListener.h"

#include <orvane/logs/Msg.h>

namespace Orvane::TestSupport {

void RecordingListener::receive(Logs::Broadcaster* source, Logs::Msg* msg) {
  records.push_back({msg->type(), msg->text, source, msg});
}

std::vector<std::string> RecordingListener::lines() const {
  static const char* const labels[] = {"[DEBUG] ", "[INFO] ", "[WARNING] ", "[ERROR] "};
  std::vector<std::string> out;
  for (const Record& r : records) {
    // A type outside 0 to 3 gets no label, just its text.
    const int t = static_cast<int>(r.type);
    out.push_back(std::string(t >= 0 && t <= 3 ? labels[t] : "") + r.text);
  }
  return out;
}

void OrderListener::receive(Logs::Broadcaster* source, Logs::Msg* msg) {
  mOrder->push_back(mName + ":" + msg->text);
  RecordingListener::receive(source, msg);
}

}  // namespace Orvane::TestSupport
