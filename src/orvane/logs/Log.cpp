#include <orvane/logs/Log.h>

#include <charconv>

namespace Orvane::Logs {

Log::Log() = default;

Log::~Log() { flush(); }

Log& Log::operator<<(MsgType type) {
  mText.clear();
  mFailed = false;
  mPendingType = type;
  return *this;
}

Log& Log::operator<<(bool value) {
  if (!mFailed) mText.append(value ? "true" : "false");
  return *this;
}

Log& Log::operator<<(char value) {
  if (!mFailed) mText.push_back(value);
  return *this;
}

Log& Log::operator<<(const char* text) {
  if (text == nullptr)
    mFailed = true;
  else if (!mFailed)
    mText.append(text);
  return *this;
}

Log& Log::operator<<(const std::string& text) {
  if (!mFailed) mText.append(text.c_str());
  return *this;
}

Log& Log::operator<<(int value) {
  if (!mFailed) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    mText.append(digits, result.ptr);
  }
  return *this;
}

void Log::add(MsgType type, const std::string& text) { broadcast(type, text); }

void Log::broadcast(MsgType type, const std::string& text) {
  mHistory.emplace_back(type, text);
  Broadcaster::broadcast(&mHistory.back());
}

void Log::receive(Broadcaster*, Msg* msg) { broadcast(msg->type(), msg->text); }

void Log::endMessage() {
  // The text is moved out before delivery, so that a listener that composes a
  // message on this log starts from an empty buffer.
  std::string text;
  text.swap(mText);
  broadcast(mPendingType, text);
  if (mText.empty()) {
    text.clear();
    mText.swap(text);
  }
  mFailed = false;
}

void Log::endLine() {
  if (!mFailed) mText.push_back('\n');
}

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
