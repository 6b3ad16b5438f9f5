#pragma once

#include <orvane/Export.h>
#include <orvane/logs/Broadcaster.h>
#include <orvane/logs/Listener.h>
#include <orvane/logs/Msg.h>

#include <memory>
#include <string>

namespace Orvane::Logs {

/// A stream-style broadcaster that keeps every message it created. A message is
/// composed by inserting its type first, then its pieces, then `ends`:
///
///     log << WARNING << "Couldn't read " << path << ends;
///
/// As a listener it re-issues what it receives as messages of its own, so a log can
/// be hung behind another broadcaster.
class ORVANE_API Log : public Broadcaster, public Listener {
 public:
  using Manipulator = Log& (*)(Log&);

  Log();
  ~Log() override;

  /// Starts a new message of that type; the pending text becomes empty.
  Log& operator<<(MsgType type);
  Log& operator<<(bool value);
  Log& operator<<(char value);
  /// A null pointer appends nothing and spoils only the pending message's later
  /// insertions; `ends` still sends what was composed and clears the failure.
  Log& operator<<(const char* text);
  /// Appends up to the first NUL character of the string.
  Log& operator<<(const std::string& text);
  Log& operator<<(int value);
  Log& operator<<(Manipulator manipulator) { return manipulator(*this); }

  /// Same as broadcast(type, text).
  void add(MsgType type, const std::string& text);

  /// Creates a message that this log keeps until it is destroyed, then delivers it.
  void broadcast(MsgType type, const std::string& text) override;
  /// Re-issues `msg` as a copy of this log's own; the incoming message is untouched.
  void receive(Broadcaster* source, Msg* msg) override;

  /// Sends the pending message (called by the manipulator `ends`).
  void endMessage();
  /// Appends a newline to the pending message (called by the manipulator `endl`).
  void endLine();

 protected:
  // Keeps the inherited delivery of a given message reachable beside the override
  // above, without making it public.
  using Broadcaster::broadcast;

 private:
  class History;
  void flush();
  History& state();

  // Created with the first message or the first piece of one, so a log that never
  // reports (most tests' logs) costs no allocation and little room in its test. It
  // keeps every Msg handed to a listener at a fixed address until the log dies, packs
  // the messages that nobody received as bytes, and holds the pending message: its type,
  // whether an insertion failed, and its text, a plain string that keeps its capacity
  // from one message to the next (composing through a string stream cost more than
  // writing the record).
  std::unique_ptr<History> mHistory;
};

}  // namespace Orvane::Logs

/// Appends a line break: the message goes on.
ORVANE_API Orvane::Logs::Log& endl(Orvane::Logs::Log& log);
/// Completes and sends the pending message.
ORVANE_API Orvane::Logs::Log& ends(Orvane::Logs::Log& log);
