/*
 * Reads Linux /proc to see a browser's processes from outside. all_processes lists the numeric
 * entries of /proc, read_stat parses each one's state, parent and process group from its stat
 * file, and the public lookups filter that list. command_line_of splits the NUL-separated cmdline
 * file, and listening_sockets_of matches socket inodes held by the given processes against the
 * kernel's TCP tables. Nothing is cached: each call rescans /proc, and a process that vanishes
 * mid-scan is skipped.
 */
#include "support/browser_processes.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ferry::testing {
namespace {

// The three stat fields that follow the command name: state letter, parent pid and process group.
struct StatLine {
  char state = 0;
  long parent = 0, group = 0;
};

bool read_stat(pid_t pid, StatLine& out) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  // The command name sits in parentheses and may contain spaces or ')', so parsing starts after
  // the last ')'; e.g. "42 (a b) S 1 42" leaves " S 1 42".
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  // False when the file is gone or the fields do not parse, which callers treat as no match.
  return static_cast<bool>(fields >> out.state >> out.parent >> out.group);
}

std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Non-numeric entries such as self or net parse as 0 and are dropped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

std::vector<pid_t> processes_in_group(pid_t group) {
  std::vector<pid_t> members;
  for (pid_t pid : all_processes()) {
    StatLine stat;
    // Zombies ('Z') are left out because they have exited but have not been reaped.
    if (read_stat(pid, stat) && stat.group == group && stat.state != 'Z') members.push_back(pid);
  }
  return members;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (pid_t pid : all_processes()) {
    StatLine stat;
    if (read_stat(pid, stat) && stat.parent == parent && stat.state != 'Z') children.push_back(pid);
  }
  return children;
}

std::vector<std::string> command_line_of(pid_t pid) {
  // Each argument is ended by a NUL byte; a process that has gone gives an unopened stream and so
  // an empty list.
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(file, arg, '\0')) args.push_back(arg);
  return args;
}

std::vector<std::string> listening_sockets_of(const std::vector<pid_t>& pids) {
  // The socket inodes the processes hold.
  std::set<std::string> inodes;
  for (pid_t pid : pids) {
    // With the error_code overload, a process that exits or denies access adds no inodes instead
    // of throwing.
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code unreadable;
      const std::string target = std::filesystem::read_symlink(fd.path(), unreadable).string();
      // A socket link reads like "socket:[12345]"; the substring drops the 8-character prefix and
      // the closing bracket, leaving "12345".
      if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  std::vector<std::string> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The inode is the tenth whitespace-separated column of each row.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // State 0A is the kernel's hexadecimal code for LISTEN.
      if (state == "0A" && inodes.count(inode) > 0) {
        // substr(10) strips "/proc/net/", leaving "tcp" or "tcp6" before the hexadecimal local
        // address and port.
        listening.push_back(std::string(table).substr(10) + " " + local);
      }
    }
  }
  return listening;
}

}  // namespace ferry::testing
