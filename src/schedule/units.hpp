#pragma once
// The daily runs `ferry schedule` installs: a systemd user service and timer for one place and
// one working folder, named `ferry-HOST[-PORT]-TAG` (TAG: 8 hexadecimal digits of the SHA-256
// of the absolute folder, so that two folders never clash and a folder finds its own). The
// service runs `ferry migrate --from-archive DIR --all … --scheduled` in the folder; its first
// line records what the schedule is (place, destination, archive, limit, time) for `ferry
// status` and `--remove`. Here: the units' text, every value in it escaped as systemd reads it,
// and the record read back; unit_store.hpp writes, finds and removes them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferry::schedule {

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

// The name of the schedule of `place` run in `folder`: "ferry-" + the place's host, "-PORT"
// when it names one and "-FOLDER" for a site in a folder (pipeline::place_name) + "-" +
// folder_tag(folder).
std::string unit_name(const std::string& place, const std::filesystem::path& folder);
// The 8 hexadecimal digits that end the names of `folder`'s schedules.
std::string folder_tag(const std::filesystem::path& folder);

// A schedule as its service file records it.
struct Installed {
  std::string name;
  std::string place, destination, archive, at;
  std::optional<std::size_t> limit;  // nothing: no limit (a recorded limit below 1 is none)
  std::filesystem::path folder;
  // Its timer enabled and active, so that it runs (read by read_switched_on; false until then).
  bool switched_on = false;
};

// The schedule named `name` that the text of its service records; nothing for a text that is
// not one of ours (no record first, or a record that cannot be read).
std::optional<Installed> read_record(std::string_view service, const std::string& name);

}  // namespace ferry::schedule
