#pragma once

#include <Fd.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Orvane::TestSupport {

/// A program whose standard output is read line by line as it writes it, so a test
/// can wait for what the program says (readiness) instead of pausing. Standard error
/// goes to /dev/null. A child still running when the object dies is killed and reaped.
class LineChild {
 public:
  explicit LineChild(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment = {});
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;
  ~LineChild();

  pid_t pid() const { return mPid; }
  /// Reads until a line that `wanted` accepts; false at the end of the output or at the
  /// deadline. The lines read so far are kept in lines().
  bool waitForLine(const std::function<bool(const std::string&)>& wanted,
                   std::chrono::milliseconds deadline = std::chrono::seconds(10));
  const std::vector<std::string>& lines() const { return mLines; }
  /// Sends `signal` and waits for the end: the exit status, 128 + a signal that ended
  /// it, or -1 when it did not end by the deadline (it is killed then).
  int stop(int signal, std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  pid_t mPid = -1;
  Quen::Fd mOut;
  std::string mPending;
  std::vector<std::string> mLines;
};

}  // namespace Orvane::TestSupport
