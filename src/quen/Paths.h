#pragma once

#include <string>

namespace Quen {

/// The daemon's socket: $QUEN_SOCKET, else $XDG_RUNTIME_DIR/quen/daemon.sock, else
/// /tmp/quen-<uid>/daemon.sock; always absolute (see absolutePath), so that the daemon,
/// which leaves the current folder when it detaches, and its clients name one file.
std::string defaultSocketPath();

/// The folder of the socket when nothing names one: $XDG_RUNTIME_DIR/quen, else
/// /tmp/quen-<uid> ($QUEN_SOCKET plays no part). The only folder the daemon creates.
std::string defaultSocketDir();

/// Whether `dir` is the default socket folder, however it is spelt: the same last
/// component inside the same folder.
bool isDefaultSocketDir(const std::string& dir);

/// `path` itself when it starts with a slash, else the current folder joined with it
/// (not normalised). Left as it is when the current folder is unknown.
std::string absolutePath(const std::string& path);

/// Everything before the last slash ("." when there is none).
std::string dirName(const std::string& path);

/// Checks that `dir` is a real directory owned by this user that nobody else may write
/// to, inside a folder that others cannot write to either unless it has the sticky bit
/// (else another user could move `dir` aside and put their own in its place). With
/// `create`, a missing `dir` is made with mode 0700; its parent must exist either way.
/// On failure returns false with a one-line reason in `error`.
bool preparePrivateDir(const std::string& dir, bool create, std::string& error);

/// The folder of the running program, from /proc/self/exe; empty when unknown.
std::string programDir();

/// Takes the socket option at argv[i] for the bus tools: "--socket PATH",
/// "--socket=PATH" and the same with "--quen-socket"; a separate value moves `i` past it.
/// False, with nothing changed, when argv[i] is no such option.
bool takeSocketOption(int argc, char** argv, int& i, std::string& socketPath);

/// Finds an executable: a name with a slash is taken as it is; otherwise it is looked for
/// beside the running program, in the program folder of the installation that holds
/// libquen (found from the library's own location), in the configured installation's
/// program folder, then on PATH.
/// Returns an empty string when nothing executable is found.
std::string findProgram(const std::string& name);

}  // namespace Quen
