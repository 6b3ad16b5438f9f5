#include <orvane/logs/Log.h>

#include <cstring>

namespace Orvane::Logs {

Log::Log() = default;

Log::~Log() { flush(); }

Log& Log::operator<<(MsgType type) {
  mBuffer.str(std::string());
  mBuffer.clear();
  mPendingType = type;
  return *this;
}

Log& Log::operator<<(bool value) {
  mBuffer << (value ? "true" : "false");
  return *this;
}

Log& Log::operator<<(char value) {
  mBuffer << value;
  return *this;
}

Log& Log::operator<<(const char* text) {
  if (text == nullptr)
    mBuffer.setstate(std::ios::badbit);
  else
    mBuffer << text;
  return *this;
}

Log& Log::operator<<(const std::string& text) {
  mBuffer.write(text.data(), static_cast<std::streamsize>(std::strlen(text.c_str())));
  return *this;
}

Log& Log::operator<<(int value) {
  mBuffer << value;
  return *this;
}

void Log::add(MsgType type, const std::string& text) { broadcast(type, text); }

void Log::broadcast(MsgType type, const std::string& text) {
  mHistory.emplace_back(type, text);
  Broadcaster::broadcast(&mHistory.back());
}

void Log::receive(Broadcaster*, Msg* msg) { broadcast(msg->type(), msg->text); }

void Log::endMessage() {
  std::string text = mBuffer.str();
  mBuffer.str(std::string());
  broadcast(mPendingType, text);
  mBuffer.clear();
}

void Log::endLine() { mBuffer << '\n'; }

void Log::flush() { mHistory.clear(); }

}  // namespace Orvane::Logs

Orvane::Logs::Log& endl(Orvane::Logs::Log& log) {
  log.endLine();
  return log;
}

Orvane::Logs::Log& ends(Orvane::Logs::Log& log) {
  log.endMessage();
  return log;
}
