#pragma once
// The daily runs `ferry schedule` installs: a systemd user service and timer for one place and
// one working folder, named `ferry-HOST[-PORT]-TAG` (TAG: 8 hexadecimal digits of the SHA-256
// of the absolute folder, so that two folders never clash and a folder finds its own), in
// $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user). The service runs `ferry migrate
// --from-archive DIR --all … --scheduled` in the folder; its first line records what the
// schedule is (place, destination, archive, limit, time) for `ferry status` and `--remove`.
// A scheduled run that finds nothing left for its place, or that tried nothing new, removes its
// own units (ScheduledRun).

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/ledger.hpp"

namespace ferry::app {

// What a schedule runs, as ferry schedule gathers it.
struct ScheduleRequest {
  std::string destination;           // --to's name
  std::string place;                 // the place's origin
  std::filesystem::path folder;      // the absolute working folder
  std::filesystem::path archive;     // absolute
  std::optional<std::size_t> limit;  // nothing: no limit
  std::string at = "00:10";          // HH:MM, Korean time
  std::filesystem::path ferry;       // the absolute path of the ferry binary
  std::vector<std::string> global;   // the global options given, before `migrate`
  std::vector<std::string> passed;   // migrate's options given, after its own
};

// The two units of a schedule.
struct Units {
  std::string name;  // "ferry-myblog.tistory.com-1a2b3c4d"
  std::string service, timer;
};

// The units for `request`. Fails (kind usage), with one line, when a value holds a control
// character or is not UTF-8: a unit file cannot carry it unchanged; and when the ferry binary's
// path holds '$', a quote or a backslash: systemd refuses quotes and backslashes in the program
// of ExecStart= and takes '$' there as it stands, so no escaping carries them.
Units make_units(const ScheduleRequest& request);

// A schedule as its service file records it.
struct Installed {
  std::string name;
  std::string place, destination, archive, at;
  std::optional<std::size_t> limit;  // nothing: no limit (a recorded limit below 1 is none)
  std::filesystem::path folder;
  // Its timer enabled and active, so that it runs (read by read_switched_on; false until then).
  bool switched_on = false;
};

// $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user.
std::filesystem::path unit_directory();
// The name of the schedule of `place` run in `folder`.
std::string unit_name(const std::string& place, const std::filesystem::path& folder);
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

// A scheduled run (`migrate --scheduled`): watches what the run's ledger is asked and told, and
// at its end removes the run's own schedule when nothing is left for its place, or when the run
// tried nothing new (nothing published; only articles that had failed before, failing again).
class ScheduledRun {
 public:
  // Watches `ledger` for a scheduled run; any other run passes it through untouched.
  ScheduledRun(bool scheduled, std::unique_ptr<pipeline::Ledger> ledger);
  ~ScheduledRun();
  ScheduledRun(const ScheduledRun&) = delete;
  ScheduledRun& operator=(const ScheduledRun&) = delete;

  pipeline::Ledger& ledger();
  // Called with the batch's exit status, the run's place and its folder; returns the status.
  // A run stopped (by the destination, 75, or by the user, 130) removes nothing.
  int end(int status, const std::string& place, const std::filesystem::path& folder);

 private:
  class Watch;
  std::unique_ptr<pipeline::Ledger> ledger_;
  Watch* watch_ = nullptr;  // inside ledger_, for a scheduled run
};

}  // namespace ferry::app
