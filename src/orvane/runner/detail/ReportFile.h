#pragma once

#include <Fd.h>

#include <string>
#include <string_view>
#include <sys/types.h>

// What the three file reports share: opening a report with a one-line reason when it
// cannot be written, whole writes that survive EINTR and short writes, and the few
// number and label formats they all print. Formatting appends to a caller's buffer, so
// a report that reuses one buffer allocates nothing per test once it has warmed up.
namespace Orvane::Runner::Detail {

/// `text` between double quotes, its control characters escaped (\x01, \n), for messages
/// that name a path or a tag.
std::string quoted(std::string_view text);

/// Opens `path` with `flags` (O_CLOEXEC is added; O_CREAT creates it 0666 minus the
/// umask). On failure `error` reads `cannot write the <what> "<path>": <reason>`.
/// With `regularOnly`, anything but a regular file is refused, since the report has
/// to write at positions it remembers.
/// `created`, when given, tells whether this call made the file, and `canSignal`
/// whether a write to it can raise a signal that would end the process (SIGPIPE for a
/// pipe or a socket, SIGXFSZ under a file-size limit), asked once, here.
bool openReport(const std::string& path, int flags, bool regularOnly, const char* what,
                Quen::Fd& fd, std::string& error, bool* created = nullptr, bool* canSignal = nullptr);
/// The same for `name` in the folder open as `dir`, which a test's chdir cannot move;
/// messages show the file as `shown`.
bool openReportAt(int dir, const std::string& name, const std::string& shown, int flags,
                  bool regularOnly, const char* what, Quen::Fd& fd, std::string& error,
                  bool* created = nullptr, bool* canSignal = nullptr);

/// Opens `path` as a folder to open reports in; false with errno set when it is none.
bool openFolder(const std::string& path, Quen::Fd& fd);

/// For a report that will not be written: closes it and removes the file if its open
/// made it (`created`, which is then cleared).
void abandonReport(const std::string& path, Quen::Fd& fd, bool& created);

/// Writes all of `data` or fails (errno tells why); `written`, when given, receives
/// how many bytes went out before the failure. With `canSignal`, SIGPIPE and SIGXFSZ
/// are held back meanwhile, so that such a write fails instead of ending the process;
/// a report that knows its file cannot raise them saves those two system calls.
bool writeAll(int fd, std::string_view data, std::size_t* written = nullptr, bool canSignal = true);
bool pwriteAll(int fd, std::string_view data, off_t offset, bool canSignal = true);

/// After an append to a regular file that failed part way, cuts off the `written`
/// bytes it left, so that the file ends with the last whole record. Left alone when
/// the file does not end where that append did (another process appended after it).
void dropPartialAppend(int fd, std::size_t written);

/// Empties a report for a new run. Files that cannot be truncated (a pipe, a terminal)
/// are left alone.
void truncateReport(int fd);

/// Writes one line to standard error, for the few notes a report has to give while
/// the run goes on (its file became unwritable, a tag it cannot store).
void noteOnStderr(const std::string& line);

void appendUnsigned(std::string& out, unsigned long long value);
void appendSigned(std::string& out, long long value);
/// A duration in seconds with `decimals` digits after the point; a negative or
/// non-finite value prints as 0, a huge one is capped, so the width stays bounded.
void appendSeconds(std::string& out, double seconds, int decimals);

/// "DEBUG", "INFO", "WARNING" or "ERROR", or nullptr for a type beyond the four,
/// which the logs print without a label.
const char* logTypeLabel(int type);

}  // namespace Orvane::Runner::Detail
