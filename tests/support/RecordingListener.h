#pragma once

#include <orvane/logs/Listener.h>
#include <orvane/logs/MsgType.h>

#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// Keeps what it receives as (type, text, source, message pointer) records, so tests
/// can state delivery order, sources and the identity of passed-on messages.
class RecordingListener : public Logs::Listener {
 public:
  struct Record {
    Logs::MsgType type;
    std::string text;
    Logs::Broadcaster* source;
    Logs::Msg* msg;
  };

  void receive(Logs::Broadcaster* source, Logs::Msg* msg) override;

  /// The texts received, in order, each prefixed with its severity label.
  std::vector<std::string> lines() const;
  std::vector<Record> records;
};

/// A recording listener that also appends "name:text" to a list it shares with other
/// listeners, so one list shows the order in which several listeners were reached.
class OrderListener : public RecordingListener {
 public:
  OrderListener(std::vector<std::string>* order, std::string name)
      : mOrder(order), mName(std::move(name)) {}

  void receive(Logs::Broadcaster* source, Logs::Msg* msg) override;

 private:
  std::vector<std::string>* mOrder;
  std::string mName;
};

}  // namespace Orvane::TestSupport
