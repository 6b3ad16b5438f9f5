#include <orvane/logs/StderrListener.h>

#include <orvane/logs/Msg.h>

#include <cstdio>
#include <string>

namespace Orvane::Logs {

namespace {

const char* label(MsgType type) {
  switch (type) {
    case DEBUG:
      return "[DEBUG] ";
    case INFO:
      return "[INFO] ";
    case WARNING:
      return "[WARNING] ";
    case ERROR:
      return "[ERROR] ";
  }
  return "";
}

}  // namespace

StderrListener::~StderrListener() = default;

void StderrListener::receive(Broadcaster*, Msg* msg) {
  // Standard error is unbuffered: the record is assembled first so that it leaves
  // in one write and is never interleaved with another writer's output.
  std::string record(label(msg->type()));
  record.reserve(record.size() + msg->text.size() + 1);
  record += msg->text;
  record += '\n';
  std::fwrite(record.data(), 1, record.size(), stderr);
  std::fflush(stderr);
}

}  // namespace Orvane::Logs
