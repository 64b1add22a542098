#pragma once
// What a test sees of a browser from outside: its processes, their command lines, and the TCP
// ports they listen on, read from /proc.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ferry::testing {

// The processes of process group `group` (zombies left out).
std::vector<pid_t> processes_in_group(pid_t group);

// The children of `parent`.
std::vector<pid_t> children_of(pid_t parent);

// The command line of `pid`, one element per argument; empty once it has gone.
std::vector<std::string> command_line_of(pid_t pid);

// The TCP sockets (IPv4 and IPv6) in the LISTEN state held open by any of `pids`, as
// "tcp 127.0.0.1:9222"-like descriptions (local address in /proc's hexadecimal form).
std::vector<std::string> listening_sockets_of(const std::vector<pid_t>& pids);

}  // namespace ferry::testing
