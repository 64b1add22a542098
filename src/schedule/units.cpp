#include "schedule/units.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "pipeline/place_names.hpp"
#include "platform/error.hpp"
#include "platform/json/json.hpp"
#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::schedule {
namespace {

namespace fs = std::filesystem;

// The first line of a schedule's service, followed by what the schedule is, as JSON.
constexpr std::string_view kRecord = "# ferry schedule: ";

// A value that is to stand in a unit file unchanged: no control character (a line feed would
// start a line of its own), and UTF-8, as systemd reads its files.
void check_value(const std::string& what, const std::string& value) {
  bool control = false;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) control = true;
  }
  if (control || text::valid_utf8_prefix(value) != value.size()) {
    throw Error(Kind::usage, what + " '" + value + "' holds " +
                                 (control ? "a control character" : "bytes that are not UTF-8") +
                                 ", which a systemd unit cannot carry: nothing was installed");
  }
}

// `text` with systemd's specifier sign doubled, so that it stands for itself.
std::string without_specifiers(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// The program of ExecStart=, quoted, its specifier sign doubled: systemd reads no other escape
// there (make_units refuses a path that would need one).
std::string exec_program(const std::string& path) { return "\"" + without_specifiers(path) + "\""; }

// One argument of ExecStart=, quoted: its backslashes and double quotes escaped, its specifier sign
// and its variable sign doubled, so that systemd hands the program exactly `word`.
std::string exec_word(const std::string& word) {
  if (word == ";") {
    throw Error(Kind::usage,
                "an argument ';' cannot be passed on by a systemd unit (it separates "
                "commands there): nothing was installed");
  }
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// The place's part of a unit name: its host, "-PORT" when it names one, and "-FOLDER" for a
// site in a folder; any byte but a letter, a digit, '.', '-' and '_' becomes '_'.
std::string place_label(const std::string& place) {
  std::string_view rest = place;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  std::string label = pipeline::place_name(rest, '-');
  while (!label.empty() && label.back() == '-') label.pop_back();
  return label;
}

std::string service_text(const ScheduleRequest& request) {
  nlohmann::json record = {{"place", request.place},
                           {"destination", request.destination},
                           {"archive", request.archive.string()},
                           {"limit", request.limit ? nlohmann::json(*request.limit) : nullptr},
                           {"at", request.at},
                           {"folder", request.folder.string()}};
  std::vector<std::string> words{request.ferry.string()};
  words.insert(words.end(), request.global.begin(), request.global.end());
  words.insert(words.end(), {"migrate", "--from-archive", request.archive.string(), "--all", "--to",
                             request.destination});
  if (request.limit) words.insert(words.end(), {"--limit", std::to_string(*request.limit)});
  words.insert(words.end(), {"--notify", "--scheduled"});
  words.insert(words.end(), request.passed.begin(), request.passed.end());
  std::string exec;
  for (const std::string& word : words) {
    check_value("the argument", word);
    exec += exec.empty() ? exec_program(word) : " " + exec_word(word);
  }
  return std::string(kRecord) + json::dump(record) +
         "\n# Written by ferry schedule; `ferry schedule --remove` in the folder below removes "
         "it.\n[Unit]\nDescription=" +
         without_specifiers("ferry: publish from the archive " + request.archive.string() + " to " +
                            request.place) +
         "\n\n[Service]\nType=oneshot\nTimeoutStartSec=12h\nWorkingDirectory=" +
         without_specifiers(request.folder.string()) + "\nExecStart=" + exec +
         "\n# 75: the destination said to stop for today (its daily limit, a captcha, a session "
         "that ended).\nSuccessExitStatus=75\n";
}

std::string timer_text(const ScheduleRequest& request, const std::string& name) {
  return "# Written by ferry schedule, with " + name + ".service.\n[Unit]\nDescription=" +
         without_specifiers("ferry: publish to " + request.place + " every day at " + request.at +
                            " Korean time") +
         "\n\n[Timer]\nOnCalendar=*-*-* " + request.at +
         ":00 Asia/Seoul\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n";
}
}  // namespace

Units make_units(const ScheduleRequest& request) {
  for (const auto& [what, value] :
       {std::pair<std::string, std::string>{"the folder", request.folder.string()},
        {"the archive folder", request.archive.string()},
        {"the place", request.place}}) {
    check_value(what, value);
  }
  const std::string folder = request.folder.string();
  if (folder.ends_with('\\') || folder.ends_with(' ')) {
    throw Error(Kind::usage, "the folder '" + folder +
                                 "' ends with a blank or a backslash, which a systemd unit's "
                                 "WorkingDirectory= cannot end with: nothing was installed");
  }
  const std::string program = request.ferry.string();
  if (const size_t at = program.find_first_of("$\"'\\"); at != std::string::npos) {
    const std::string sign = program[at] == '$'    ? "'$'"
                             : program[at] == '"'  ? "a double quote"
                             : program[at] == '\'' ? "a single quote"
                                                   : "a backslash";
    throw Error(Kind::usage, "the ferry binary's path '" + program + "' holds " + sign +
                                 ", which a systemd unit cannot start a program by: nothing was "
                                 "installed (run a ferry whose path holds no '$', quote or "
                                 "backslash)");
  }
  Units units;
  units.name = unit_name(request.place, request.folder);
  units.service = service_text(request);
  units.timer = timer_text(request, units.name);
  return units;
}

std::string folder_tag(const fs::path& folder) {
  return text::sha256_hex(folder.string()).substr(0, 8);
}

std::string unit_name(const std::string& place, const fs::path& folder) {
  return "ferry-" + place_label(place) + "-" + folder_tag(folder);
}

std::optional<Installed> read_record(std::string_view service, const std::string& name) {
  if (!service.starts_with(kRecord)) return std::nullopt;
  std::string_view line = service;
  line = line.substr(kRecord.size(), line.find('\n') - kRecord.size());
  std::optional<nlohmann::json> record = json::read(line);
  if (!record || !record->is_object()) return std::nullopt;
  try {
    Installed installed;
    installed.name = name;
    installed.place = record->at("place").get<std::string>();
    installed.destination = record->at("destination").get<std::string>();
    installed.archive = record->at("archive").get<std::string>();
    installed.at = record->at("at").get<std::string>();
    installed.folder = record->at("folder").get<std::string>();
    // A limit below 1 is none, as migrate's --limit 0 is.
    if (record->at("limit").is_number_unsigned() && record->at("limit").get<std::size_t>() > 0) {
      installed.limit = record->at("limit").get<std::size_t>();
    }
    return installed;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace ferry::schedule
