#pragma once

// The process side of launched peers: starting one joined by a connection of its own,
// taking that connection over in the peer, and ending peers again.

#include "Fd.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace Quen {

/// Starts `program` (found like the bus's own programs) with the blank-separated words
/// of `options` as its arguments, handing it one end of a new connection through its
/// environment. On success `connection` holds the other end and `pid` the child; on
/// failure `error` holds a one-line reason and nothing is left open or running.
bool launchPeer(const char* program, const char* options, Fd& connection, pid_t& pid,
                std::string& error);

/// In a launched peer: takes over the connection that the parent handed down, if there
/// is one, and removes its trace from the environment.
Fd adoptParentFd();

/// Ends launched peers: SIGTERM to all together, then one shared grace period, then
/// SIGKILL for whoever is left. Every one is reaped before this returns. `graceMs`
/// below zero is the default of one second.
void endPeers(const std::vector<pid_t>& pids, int graceMs = -1);

/// Ends a peer at once with SIGKILL and reaps it.
void killPeer(pid_t pid);

}  // namespace Quen
