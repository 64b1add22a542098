#pragma once
// The schedules' units on disk, in $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user), and
// the user's systemd told of them through `systemctl --user` (sys::run_command).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "schedule/units.hpp"

namespace ferry::schedule {

// $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user.
std::filesystem::path unit_directory();
// The schedules installed for `folder`, by name.
std::vector<Installed> installed_schedules(const std::filesystem::path& folder);

// Sets each schedule's switched_on: its timer enabled and active, as `systemctl --user
// is-enabled` and `is-active` say; when no systemd user instance answers, whether the timer's
// link in timers.target.wants (what enabling it makes) is there.
void read_switched_on(std::vector<Installed>& schedules);
// What switches on the schedule `name` once systemd answers: "systemctl --user daemon-reload &&
// systemctl --user enable --now NAME.timer".
std::string switch_on_command(const std::string& name);

// What systemctl said, when it did not do what it was asked, or the unit systemd did not load.
struct SystemdFault {
  std::string command;       // the systemctl command
  std::string said;          // its whole reply, on one line
  bool unreachable = false;  // no systemd user instance answered it
  std::string unit;          // a unit systemd did not load after daemon-reload ("" for none)
  std::string load_state;    // then its LoadState ("not-found", "bad-setting", ...)
};

// Writes the units (replacing those of the same name), then has the user's systemd reload,
// checks that it loaded both, and enables and starts the timer; the fault of the first
// systemctl call that failed, or the first unit that systemd did not load, if any.
std::optional<SystemdFault> install_units(const Units& units);
// Disables the timer, removes both units (and the timer's link) and has systemd reload; the
// fault of a systemctl call that failed, if any (the files are removed all the same).
std::optional<SystemdFault> remove_units(const std::string& name);

}  // namespace ferry::schedule
