#pragma once

#include <string>

namespace Quen {

/// The daemon's socket: $QUEN_SOCKET, else $XDG_RUNTIME_DIR/quen/daemon.sock, else
/// /tmp/quen-<uid>/daemon.sock.
std::string defaultSocketPath();

/// Everything before the last slash ("." when there is none).
std::string dirName(const std::string& path);

/// Checks that `dir` is a real directory owned by this user that nobody else may write
/// to; with `create`, missing components are made first with mode 0700. On failure
/// returns false with a one-line reason in `error`.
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
