#include <orvane/logs/StderrListener.h>

#include <orvane/logs/Msg.h>

#include <cstdio>
#include <cstring>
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
  // in one write and is never interleaved with another writer's output. Most
  // records fit the stack buffer; longer ones are assembled on the heap.
  const char* prefix = label(msg->type());
  const std::size_t prefixSize = std::strlen(prefix);
  const std::string& text = msg->text;
  const std::size_t size = prefixSize + text.size() + 1;
  char local[512];
  std::string heap;
  char* record = local;
  if (size > sizeof local) {
    heap.resize(size);
    record = heap.data();
  }
  std::memcpy(record, prefix, prefixSize);
  std::memcpy(record + prefixSize, text.data(), text.size());
  record[size - 1] = '\n';
  std::fwrite(record, 1, size, stderr);
  std::fflush(stderr);
}

}  // namespace Orvane::Logs
