/*
 * Builds, installs, finds and removes the systemd user units of a daily ferry schedule, and
 * watches a scheduled run so that the run can remove its own schedule. make_units checks the
 * request and builds a service, whose first line records the schedule as JSON, and a timer.
 * install_units writes both files, reloads systemd, checks that each unit loaded and enables the
 * timer; remove_units undoes this. installed_schedules reads the record lines back from the unit
 * directory for one folder. ScheduledRun wraps the ledger in a Watch that notes each article's
 * state before and after, and its end uses these notes.
 */
#include "app/schedules.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "platform/console/console.hpp"
#include "platform/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sys/command.hpp"
#include "platform/sys/files.hpp"
#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::app {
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
    // Bytes 0x00 to 0x1F and DEL count as control characters; bytes above 0x7F are left to the
    // UTF-8 check.
    if (byte < 0x20 || byte == 0x7F) control = true;
  }
  // The valid UTF-8 prefix must cover the whole value. When both faults are present, the message
  // names the control character.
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
    // For example, "50%" becomes "50%%".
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
  // Only a word that is exactly ";" is refused; ";x" is quoted like any other word.
  if (word == ";") {
    throw Error(Kind::usage,
                "an argument ';' cannot be passed on by a systemd unit (it separates "
                "commands there): nothing was installed");
  }
  std::string out = "\"";
  for (char c : word) {
    // For example, the word a"b$c becomes "a\"b$$c", with the quotes around it.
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
  std::string label;
  for (char c : rest) {
    if (c == ':' || c == '/') {
      label += '-';
    } else if (text::is_ascii_alnum(c) || c == '.' || c == '-' || c == '_') {
      label += c;
    } else {
      label += '_';
    }
  }
  while (!label.empty() && label.back() == '-') label.pop_back();
  return label;
}

std::string folder_tag(const fs::path& folder) {
  // The first 8 hex digits of the SHA-256 of the folder path, as written, so that each folder's
  // units get their own names.
  return text::sha256_hex(folder.string()).substr(0, 8);
}

std::string service_text(const ScheduleRequest& request) {
  // A missing limit is stored as JSON null, which read_record turns back into no limit.
  nlohmann::json record = {{"place", request.place},
                           {"destination", request.destination},
                           {"archive", request.archive.string()},
                           {"limit", request.limit ? nlohmann::json(*request.limit) : nullptr},
                           {"at", request.at},
                           {"folder", request.folder.string()}};
  // The binary's path comes first and then the globals, so the globals come before the migrate
  // subcommand.
  std::vector<std::string> words{request.ferry.string()};
  words.insert(words.end(), request.global.begin(), request.global.end());
  words.insert(words.end(), {"migrate", "--from-archive", request.archive.string(), "--all", "--to",
                             request.destination});
  if (request.limit) words.insert(words.end(), {"--limit", std::to_string(*request.limit)});
  words.insert(words.end(), {"--notify", "--scheduled"});
  words.insert(words.end(), request.passed.begin(), request.passed.end());
  std::string exec;
  for (const std::string& word : words) {
    // Every word is checked before it is quoted. The first word is the program and gets
    // exec_program's lighter quoting.
    check_value("the argument", word);
    exec += exec.empty() ? exec_program(word) : " " + exec_word(word);
  }
  // The record must stay on the service's first line: read_record only takes a file that starts
  // with kRecord, and it reads up to the first line feed.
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
  // OnCalendar fixes the time in Asia/Seoul whatever the machine's time zone. Persistent=true
  // makes systemd start a run that was missed while the timer was inactive.
  return "# Written by ferry schedule, with " + name + ".service.\n[Unit]\nDescription=" +
         without_specifiers("ferry: publish to " + request.place + " every day at " + request.at +
                            " Korean time") +
         "\n\n[Timer]\nOnCalendar=*-*-* " + request.at +
         ":00 Asia/Seoul\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n";
}

// The schedule a service file records; nothing for a file that is not one of ours.
std::optional<Installed> read_record(const fs::path& file, const std::string& name) {
  // The read is capped at 1 << 20 bytes and refuses a link. Any read fault counts as a file that
  // is not ours.
  sys::ReadAll read = sys::read_file(AT_FDCWD, file, {sys::Links::refuse, true, 1 << 20});
  if (read.fault || !read.bytes.starts_with(kRecord)) return std::nullopt;
  std::string_view line = read.bytes;
  // Without a line feed, find gives npos, and npos minus the prefix length is still past the end,
  // so substr takes the rest.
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

// The whole of what a command wrote, on one line: each line trimmed, the empty ones left out.
std::string one_reply_line(std::string_view output) {
  std::string said;
  while (!output.empty()) {
    // For example, "Failed\n  to x \n\n" gives "Failed to x".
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
  // The words are joined with single blanks, without quoting, for messages only.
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
  // A call that printed nothing is described by its exit status.
  if (fault.said.empty()) fault.said = "exit status " + std::to_string(call.result.status);
  // A command that did not start, or words that refuse the connection, mark a fault as
  // unreachable; report_fault then prints the units too.
  fault.unreachable = !call.result.started || fault.said.starts_with("Failed to connect to");
  return fault;
}

std::optional<SystemdFault> systemctl(std::vector<std::string> args) {
  Call call = call_systemctl(std::move(args));
  // Success needs both a started process and exit status 0.
  if (call.result.started && call.result.status == 0) return std::nullopt;
  return fault_of(call);
}

// What the manager answered to a query of one unit's state (is-active, is-enabled): its one
// word, or nothing when no manager answered (systemctl's error text is not one such word).
std::optional<std::string> unit_state(const std::string& query, const std::string& unit) {
  const Call call = call_systemctl({query, unit});
  const std::string word(text::trim_c_space(call.result.output));
  // The exit status is not read, because is-active and is-enabled exit nonzero for states such as
  // "inactive" but still print the word. Only lowercase letters and '-' make a state word, so an
  // error sentence gives nothing.
  const bool one_word = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-';
  });
  if (!call.result.started || !one_word) return std::nullopt;
  return word;
}

// After daemon-reload: `unit` as the manager loaded it; a fault naming it when it did not
// (rejected, not found in the folders it reads, masked).
std::optional<SystemdFault> check_loaded(const std::string& unit) {
  // show prints one PROPERTY=value line for each property asked for.
  const Call call = call_systemctl({"show", "-p", "LoadState", "-p", "LoadError", unit});
  if (!call.result.started || call.result.status != 0) return fault_of(call);
  std::string state, error;
  std::string_view rest = call.result.output;
  while (!rest.empty()) {
    const size_t feed = rest.find('\n');
    const std::string_view line = rest.substr(0, feed);
    // 10 is the length of both "LoadState=" and "LoadError=".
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
  // The unit is set here, and report_fault uses it to tell a load fault from a failed call.
  fault.load_state = state.empty() ? "unknown" : state;
  fault.said = error.empty() ? one_reply_line(call.result.output) : error;
  return fault;
}

void write_unit(const fs::path& file, const std::string& text) {
  // The file is written with mode 0644. The fault carries an errno value, turned into text through
  // the generic category.
  if (sys::FileFault fault = sys::replace_file(AT_FDCWD, file, text, 0644)) {
    throw Error(Kind::local_file,
                "cannot write the unit '" + file.string() +
                    "': " + std::error_code(fault.error, std::generic_category()).message());
  }
}

}  // namespace

Units make_units(const ScheduleRequest& request) {
  // The values that go into the units are checked first, so a bad one stops the command before
  // anything is written.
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
  // exec_program escapes only '%', so a path holding any of these signs is refused instead.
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

fs::path unit_directory() {
  // XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise HOME, or "/" when HOME is
  // unset, gives ~/.config/systemd/user.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return fs::path(config) / "systemd" / "user";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".config" / "systemd" / "user";
}

std::string unit_name(const std::string& place, const fs::path& folder) {
  return "ferry-" + place_label(place) + "-" + folder_tag(folder);
}

std::vector<Installed> installed_schedules(const fs::path& folder) {
  std::vector<Installed> found;
  // Only files ending in this folder's tag are read. The recorded folder is compared again below,
  // since two folders can share an 8-digit tag.
  const std::string suffix = "-" + folder_tag(folder) + ".service";
  std::error_code error;
  // The set sorts the names, so schedules come back in name order.
  std::set<std::string> names;
  // A missing or unreadable directory sets `error` and yields an empty loop, so no schedules are
  // found.
  for (const fs::directory_entry& entry : fs::directory_iterator(unit_directory(), error)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with("ferry-") && file.ends_with(suffix)) names.insert(file);
  }
  for (const std::string& file : names) {
    const std::string name = file.substr(0, file.size() - std::string(".service").size());
    std::optional<Installed> installed = read_record(unit_directory() / file, name);
    if (installed && installed->folder == folder) found.push_back(std::move(*installed));
  }
  return found;
}

std::optional<SystemdFault> install_units(const Units& units) {
  const fs::path dir = unit_directory();
  std::error_code error;
  // create_directories succeeds on a folder that already exists.
  fs::create_directories(dir, error);
  if (error) {
    throw Error(Kind::local_file,
                "cannot make the folder '" + dir.string() + "' for the units: " + error.message());
  }
  // The service is written before the timer. Both files stay when a later systemctl step fails.
  write_unit(dir / (units.name + ".service"), units.service);
  write_unit(dir / (units.name + ".timer"), units.timer);
  // Each step stops at its first fault: reload, then each unit's load state, then enable --now,
  // which also starts the timer.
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
    // When the manager answers, the timer counts as switched on only if it is active and enabled;
    // is-enabled is asked only when it is active. When no manager answers, the link in
    // timers.target.wants is looked for instead.
    if (const std::optional<std::string> active = unit_state("is-active", timer)) {
      schedule.switched_on = *active == "active" && unit_state("is-enabled", timer) == "enabled";
    } else {
      std::error_code error;
      // symlink_status looks at the link itself, so a link whose target is gone still counts.
      schedule.switched_on =
          fs::exists(fs::symlink_status(unit_directory() / "timers.target.wants" / timer, error));
    }
  }
}

std::optional<SystemdFault> remove_units(const std::string& name) {
  const fs::path dir = unit_directory();
  // The timer is disabled and stopped first. A fault here is kept, but it does not stop the
  // removal.
  std::optional<SystemdFault> fault = systemctl({"disable", "--now", name + ".timer"});
  std::error_code ignored;
  // The wants link is also removed directly, so it goes even when systemctl failed; a failure here
  // is ignored.
  fs::remove(dir / "timers.target.wants" / (name + ".timer"), ignored);
  for (const char* kind : {".timer", ".service"}) {
    std::error_code error;
    fs::remove(dir / (name + kind), error);
    // A file that is already gone is not an error for fs::remove. Any other failure throws,
    // possibly after the timer file is already removed.
    if (error) {
      throw Error(Kind::local_file, "cannot remove the unit '" + (dir / (name + kind)).string() +
                                        "': " + error.message());
    }
  }
  // daemon-reload runs only when disable succeeded, and the first fault is the one returned.
  std::optional<SystemdFault> reload = fault ? std::nullopt : systemctl({"daemon-reload"});
  return fault ? fault : reload;
}

// What a scheduled run's ledger was asked and told.
class ScheduledRun::Watch : public pipeline::Ledger {
 public:
  // The Watch owns the real ledger and passes every call on to it.
  explicit Watch(std::unique_ptr<pipeline::Ledger> inner) : inner_(std::move(inner)) {}

  std::optional<pipeline::LedgerState> state(const pipeline::ArticleId& article) const override {
    std::optional<pipeline::LedgerState> state = inner_->state(article);
    // try_emplace keeps only the state from an article's first query, so order_ lists each address
    // once, in the order first asked.
    if (before_.try_emplace(article.address, state).second) order_.push_back(article.address);
    return state;
  }
  std::optional<long long> started_at(const pipeline::ArticleId& article) const override {
    return inner_->started_at(article);
  }
  void record(const pipeline::ArticleId& article, pipeline::LedgerState state,
              const std::string& detail) override {
    inner_->record(article, state, detail);
    // after_ keeps the last state recorded for each address.
    after_[article.address] = {state, detail};
  }

  struct Told {
    pipeline::LedgerState state;
    std::string detail;
  };
  // These are mutable because state() is const.
  mutable std::map<std::string, std::optional<pipeline::LedgerState>> before_;
  mutable std::vector<std::string> order_;  // the articles in the order first asked about
  std::map<std::string, Told> after_;

 private:
  std::unique_ptr<pipeline::Ledger> inner_;
};

// Without `scheduled`, the ledger is used as it is and watch_ stays null, so end gives the status
// back untouched.
ScheduledRun::ScheduledRun(bool scheduled, std::unique_ptr<pipeline::Ledger> ledger) {
  if (!scheduled) {
    ledger_ = std::move(ledger);
    return;
  }
  auto watch = std::make_unique<Watch>(std::move(ledger));
  // watch_ points into the Watch that ledger_ owns, so it lives as long as this object.
  watch_ = watch.get();
  ledger_ = std::move(watch);
}

ScheduledRun::~ScheduledRun() = default;

pipeline::Ledger& ScheduledRun::ledger() { return *ledger_; }

namespace {

bool failed_state(const std::optional<pipeline::LedgerState>& state) {
  // An empty state is neither failed nor refused.
  return state == pipeline::LedgerState::failed || state == pipeline::LedgerState::refused;
}

// Removes the schedule `name` of `folder`, when it is installed, saying why.
void remove_own(const std::string& name, const fs::path& folder, const std::string& why) {
  bool installed = false;
  // Checked first, so a schedule that is already gone is neither removed again nor reported.
  for (const Installed& schedule : installed_schedules(folder)) installed |= schedule.name == name;
  if (!installed) return;
  std::optional<SystemdFault> fault = remove_units(name);
  console::say(why + ": its schedule " + name + " is removed");
  if (fault) {
    console::warning(fault->command + " failed (" + fault->said + "); the units are gone from " +
                     unit_directory().string());
  }
}

}  // namespace

int ScheduledRun::end(int status, const std::string& place, const fs::path& folder) {
  // Exit status 75, a stop for today that the unit counts as success, and 130 both keep the
  // schedule.
  if (watch_ == nullptr || status == 75 || status == 130) return status;
  bool left = false, published = false, new_attempt = false;
  std::vector<std::string> failures, pending;
  for (const std::string& address : watch_->order_) {
    const std::optional<pipeline::LedgerState> before = watch_->before_.at(address);
    auto told = watch_->after_.find(address);
    // An article that was never recorded keeps its state from before the run.
    const std::optional<pipeline::LedgerState> now =
        told == watch_->after_.end() ? before : std::optional(told->second.state);
    if (now != pipeline::LedgerState::done) left = true;
    if (told == watch_->after_.end()) {
      // Of the articles this run never recorded, only those still started are listed as pending.
      if (now == pipeline::LedgerState::started) pending.push_back(address);
      continue;
    }
    if (told->second.state == pipeline::LedgerState::done) published = true;
    // Any recorded article that was not already failed or refused counts as a new attempt,
    // whatever it ended in.
    if (!failed_state(before)) new_attempt = true;
    if (failed_state(told->second.state)) {
      failures.push_back(address + " failed again: " + told->second.detail);
    }
  }
  const std::string name = unit_name(place, folder);
  // The schedule is removed when nothing is left, which also holds for an empty list. It is also
  // removed when nothing was published and every recorded article had already failed or been
  // refused; for example, two old failures that failed again.
  if (!left) {
    remove_own(name, folder, "nothing is left to publish at " + place);
  } else if (!published && !new_attempt) {
    std::string which;
    for (const std::string& failure : failures) which += (which.empty() ? "" : "; ") + failure;
    for (const std::string& address : pending) {
      which += (which.empty() ? "" : "; ") + address + " is pending";
    }
    remove_own(name, folder,
               "this run to " + place + " tried nothing new (" + which +
                   "); see ferry status, then schedule it again");
  }
  // The status is given back unchanged in every case.
  return status;
}

}  // namespace ferry::app
