#include "schedule/unit_store.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "platform/error.hpp"
#include "platform/sys/command.hpp"
#include "platform/sys/files.hpp"
#include "platform/text/text.hpp"

namespace ferry::schedule {
namespace {

namespace fs = std::filesystem;

// The schedule a service file records; nothing for a file that is not one of ours.
std::optional<Installed> read_service(const fs::path& file, const std::string& name) {
  sys::ReadAll read = sys::read_file(AT_FDCWD, file, {sys::Links::refuse, true, 1 << 20});
  if (read.fault) return std::nullopt;
  return read_record(read.bytes, name);
}

// The whole of what a command wrote, on one line: each line trimmed, the empty ones left out.
std::string one_reply_line(std::string_view output) {
  std::string said;
  while (!output.empty()) {
    const size_t feed = output.find('\n');
    const std::string_view line = text::trim_c_space(output.substr(0, feed));
    if (!line.empty()) said += (said.empty() ? "" : " ") + std::string(line);
    output.remove_prefix(feed == std::string_view::npos ? output.size() : feed + 1);
  }
  return said;
}

// A systemctl --user call: its command line as a user would type it, and what came of it.
struct Call {
  std::string command;
  sys::CommandResult result;
};

Call call_systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), {"systemctl", "--user"});
  Call call;
  for (const std::string& arg : args) call.command += (call.command.empty() ? "" : " ") + arg;
  call.result = sys::run_command(args);
  return call;
}

// The fault of a call that did not succeed. No user instance answered when systemctl could not
// be started or could not connect to the manager (its words for that: "Failed to connect to
// bus: ...", or in later versions "Failed to connect to user scope bus ...").
SystemdFault fault_of(const Call& call) {
  SystemdFault fault;
  fault.command = call.command;
  fault.said = one_reply_line(call.result.output);
  if (fault.said.empty()) fault.said = "exit status " + std::to_string(call.result.status);
  fault.unreachable = !call.result.started || fault.said.starts_with("Failed to connect to");
  return fault;
}

std::optional<SystemdFault> systemctl(std::vector<std::string> args) {
  Call call = call_systemctl(std::move(args));
  if (call.result.started && call.result.status == 0) return std::nullopt;
  return fault_of(call);
}

// What the manager answered to a query of one unit's state (is-active, is-enabled): its one
// word, or nothing when no manager answered (systemctl's error text is not one such word).
std::optional<std::string> unit_state(const std::string& query, const std::string& unit) {
  const Call call = call_systemctl({query, unit});
  const std::string word(text::trim_c_space(call.result.output));
  const bool one_word = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-';
  });
  if (!call.result.started || !one_word) return std::nullopt;
  return word;
}

// After daemon-reload: `unit` as the manager loaded it; a fault naming it when it did not
// (rejected, not found in the folders it reads, masked).
std::optional<SystemdFault> check_loaded(const std::string& unit) {
  const Call call = call_systemctl({"show", "-p", "LoadState", "-p", "LoadError", unit});
  if (!call.result.started || call.result.status != 0) return fault_of(call);
  std::string state, error;
  std::string_view rest = call.result.output;
  while (!rest.empty()) {
    const size_t feed = rest.find('\n');
    const std::string_view line = rest.substr(0, feed);
    if (line.starts_with("LoadState=")) state = line.substr(10);
    if (line.starts_with("LoadError=")) error = line.substr(10);
    rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
  }
  if (state == "loaded") return std::nullopt;
  // LoadError= is the D-Bus error's name, then its message in quotes.
  if (const size_t blank = error.find(' '); blank != std::string::npos) {
    error.erase(0, blank + 1);
    if (error.size() >= 2 && error.front() == '"' && error.back() == '"') {
      error = error.substr(1, error.size() - 2);
    }
  }
  SystemdFault fault;
  fault.command = call.command;
  fault.unit = unit;
  fault.load_state = state.empty() ? "unknown" : state;
  fault.said = error.empty() ? one_reply_line(call.result.output) : error;
  return fault;
}

void write_unit(const fs::path& file, const std::string& text) {
  if (sys::FileFault fault = sys::replace_file(AT_FDCWD, file, text, 0644)) {
    throw Error(Kind::local_file,
                "cannot write the unit '" + file.string() +
                    "': " + std::error_code(fault.error, std::generic_category()).message());
  }
}

}  // namespace

fs::path unit_directory() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return fs::path(config) / "systemd" / "user";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".config" / "systemd" / "user";
}

std::vector<Installed> installed_schedules(const fs::path& folder) {
  std::vector<Installed> found;
  const std::string suffix = "-" + folder_tag(folder) + ".service";
  std::error_code error;
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(unit_directory(), error)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with("ferry-") && file.ends_with(suffix)) names.insert(file);
  }
  for (const std::string& file : names) {
    const std::string name = file.substr(0, file.size() - std::string(".service").size());
    std::optional<Installed> installed = read_service(unit_directory() / file, name);
    if (installed && installed->folder == folder) found.push_back(std::move(*installed));
  }
  return found;
}

std::optional<SystemdFault> install_units(const Units& units) {
  const fs::path dir = unit_directory();
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    throw Error(Kind::local_file,
                "cannot make the folder '" + dir.string() + "' for the units: " + error.message());
  }
  write_unit(dir / (units.name + ".service"), units.service);
  write_unit(dir / (units.name + ".timer"), units.timer);
  if (auto fault = systemctl({"daemon-reload"})) return fault;
  for (const char* kind : {".service", ".timer"}) {
    if (auto fault = check_loaded(units.name + kind)) return fault;
  }
  return systemctl({"enable", "--now", units.name + ".timer"});
}

std::string switch_on_command(const std::string& name) {
  return "systemctl --user daemon-reload && systemctl --user enable --now " + name + ".timer";
}

void read_switched_on(std::vector<Installed>& schedules) {
  for (Installed& schedule : schedules) {
    const std::string timer = schedule.name + ".timer";
    if (const std::optional<std::string> active = unit_state("is-active", timer)) {
      schedule.switched_on = *active == "active" && unit_state("is-enabled", timer) == "enabled";
    } else {
      std::error_code error;
      schedule.switched_on =
          fs::exists(fs::symlink_status(unit_directory() / "timers.target.wants" / timer, error));
    }
  }
}

std::optional<SystemdFault> remove_units(const std::string& name) {
  const fs::path dir = unit_directory();
  std::optional<SystemdFault> fault = systemctl({"disable", "--now", name + ".timer"});
  std::error_code ignored;
  fs::remove(dir / "timers.target.wants" / (name + ".timer"), ignored);
  for (const char* kind : {".timer", ".service"}) {
    std::error_code error;
    fs::remove(dir / (name + kind), error);
    if (error) {
      throw Error(Kind::local_file, "cannot remove the unit '" + (dir / (name + kind)).string() +
                                        "': " + error.message());
    }
  }
  std::optional<SystemdFault> reload = fault ? std::nullopt : systemctl({"daemon-reload"});
  return fault ? fault : reload;
}
}  // namespace ferry::schedule
