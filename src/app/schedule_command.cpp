// ferry schedule --from-archive DIR [--to DEST] …: a daily run from an archive folder, as a
// systemd user service and timer (schedule/units.hpp); ferry schedule --remove [--to DEST] removes
// this folder's.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/destination_options.hpp"
#include "app/option_values.hpp"
#include "archive/source.hpp"
#include "platform/console/console.hpp"
#include "platform/error.hpp"
#include "schedule/unit_store.hpp"
#include "schedule/units.hpp"

namespace ferry::app {
namespace {

namespace fs = std::filesystem;
using schedule::install_units;
using schedule::Installed;
using schedule::installed_schedules;
using schedule::make_units;
using schedule::remove_units;
using schedule::ScheduleRequest;
using schedule::switch_on_command;
using schedule::SystemdFault;
using schedule::unit_directory;
using schedule::Units;

// The end of schedule's help: its forms (the README's and the manual page's synopses, word for
// word), then examples (one with a destination's own options, from the table).
constexpr const char* kScheduleFooter =
    "Forms:\n  ferry schedule --from-archive DIR [--to DEST] [--limit N] [--at HH:MM] "
    "[--journal FILE] [--categories FILE] [--keep-missing-media] [DEST's options] [--print]\n"
    "  ferry schedule --remove [--to DEST]\n"
    "Examples:\n  ferry schedule --from-archive ~/clien\n"
    "  ferry schedule --from-archive ~/clien ";
// own_options_example's text goes between kScheduleFooter and this string; the three together end
// the help.
constexpr const char* kScheduleFooterEnd =
    " --at 03:30\n  ferry schedule --from-archive ~/clien --print\n  ferry schedule --remove";

// The parser fills these fields through a shared pointer. global and passed are set in the
// callback after parsing, not by options.
struct ScheduleOptions {
  std::string from_archive;
  std::size_t limit = 0;  // 0: the destination's default
  std::string at = "00:10";
  std::string journal, categories;
  bool keep_missing_media = false;
  bool print = false;
  bool remove = false;
  std::vector<std::string> global;  // the global options given, as migrate takes them
  std::vector<std::string> passed;  // the destination's own options given
};

// "HH:MM", 00:00 to 23:59.
CLI::Validator time_of_day() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // The shape is checked first, so that stoi only ever sees two digits. For example, "7:30"
        // fails on its size, "24:00" on the hour and "23:60" on the minute.
        const bool shape = text.size() == 5 && text[2] == ':' &&
                           std::isdigit(static_cast<unsigned char>(text[0])) != 0 &&
                           std::isdigit(static_cast<unsigned char>(text[1])) != 0 &&
                           std::isdigit(static_cast<unsigned char>(text[3])) != 0 &&
                           std::isdigit(static_cast<unsigned char>(text[4])) != 0;
        if (!shape || std::stoi(text.substr(0, 2)) > 23 || std::stoi(text.substr(3)) > 59) {
          return "--at takes a time of day as HH:MM (00:00 to 23:59, Korean time), not '" + text +
                 "'";
        }
        return {};
      },
      "");
}

// The path is made absolute against the current directory, then has its "." and ".." steps removed
// lexically, without looking at the file system. For example, "a/../b" in /home/x gives /home/x/b.
fs::path absolute(const std::string& path) { return fs::absolute(path).lexically_normal(); }

// Each unit is printed under a "# PATH" line, the service before the timer.
void print_units(const Units& units) {
  const fs::path dir = unit_directory();
  console::body("# " + (dir / (units.name + ".service")).string() + "\n" + units.service + "\n# " +
                (dir / (units.name + ".timer")).string() + "\n" + units.timer);
}

// The one line of a schedule whose units are written but that systemd did not switch on: no user
// instance answered (the units printed too, to be installed by hand), the manager rejected a
// unit or found none in the folder written, or a systemctl call failed.
void report_fault(const SystemdFault& fault, const Units& units) {
  const fs::path dir = unit_directory();
  const std::string remove = "; ferry schedule --remove removes them";
  // The cases are tried in this order: a unit not found, a unit loaded in another state, a manager
  // that did not answer, then any other failed call. Only check_loaded's faults name a unit.
  if (fault.load_state == "not-found") {
    console::error("systemd found no unit " + fault.unit +
                   " after systemctl --user daemon-reload (" + fault.said +
                   "): its user instance does not read " + dir.string() +
                   ", where the units are written, so they are not switched on" + remove);
  } else if (!fault.unit.empty()) {
    console::error("systemd rejected the unit " + fault.unit + " (" + fault.load_state + ": " +
                   fault.said + "), and `systemd-analyze --user verify " +
                   (dir / fault.unit).string() + "` says why: its units are written in " +
                   dir.string() + " but not switched on" + remove);
  } else if (fault.unreachable) {
    console::error(fault.command + " failed (" + fault.said +
                   "): no systemd user instance takes the schedule here; its units are written "
                   "in " +
                   dir.string() + " but not enabled: once systemd answers, run `" +
                   switch_on_command(units.name) + "`");
    // Only when no user instance answered are the units printed as well, for installing by hand.
    print_units(units);
  } else {
    console::error(fault.command + " failed (" + fault.said + "): its units are written in " +
                   dir.string() + " but not switched on: once that is mended, run `" +
                   switch_on_command(units.name) + "`");
  }
}

int run_remove(const settings::Context& context, plugin::DestinationPlugin* only,
               const fs::path& folder) {
  // `place` stays empty without --to, or when the place cannot be told. Then a schedule matches by
  // the destination's name alone.
  std::optional<std::string> place;
  if (only != nullptr) {
    try {
      place = only->place(context).origin;
    } catch (const Error&) {
      // The place cannot be told here (no sign-in kept): the schedule is found by its --to.
    }
  }
  int removed = 0;
  for (const Installed& schedule : installed_schedules(folder)) {
    // With --to, a schedule is skipped only when neither its destination name nor its recorded
    // place matches. Without --to, every schedule of the folder is removed.
    if (only != nullptr && schedule.destination != only->name() && schedule.place != place) {
      continue;
    }
    std::optional<SystemdFault> fault = remove_units(schedule.name);
    // A schedule counts as removed even when a systemctl call failed, since remove_units deletes
    // its files either way and throws when it cannot.
    ++removed;
    console::line("removed the schedule " + schedule.name + " (to " + schedule.place + ", from " +
                  schedule.archive + ")");
    if (fault) {
      console::warning(fault->command + " failed (" + fault->said + "); the units of " +
                       schedule.name + " are removed from " + unit_directory().string() +
                       " all the same");
    }
  }
  if (removed == 0) {
    console::line("no schedule" +
                  (only != nullptr ? " to " + std::string(only->name()) : std::string()) +
                  " is installed for " + folder.string());
  }
  // The command gives 0 even when nothing matched.
  return 0;
}

ScheduleRequest request_for(const settings::Context& context, plugin::DestinationPlugin& chosen,
                            const ScheduleOptions& options, const fs::path& folder) {
  // The place is asked for and the kept sign-in is checked before any unit is made; whatever they
  // throw ends the command.
  const pipeline::Place place = chosen.place(context);
  chosen.check_kept_sign_in(context);
  ScheduleRequest request;
  request.destination = std::string(chosen.name());
  request.place = place.origin;
  request.folder = folder;
  request.archive = absolute(options.from_archive);
  // --limit 0, the default, means the destination's per_day, which may be none. For example,
  // --limit 5 gives 5.
  if (options.limit > 0) {
    request.limit = options.limit;
  } else {
    request.limit = chosen.per_day();  // the blog: its public daily limit; none for others
  }
  request.at = options.at;
  std::error_code error;
  // The service starts the same binary that runs now, found through the link /proc/self/exe.
  request.ferry = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    throw Error(Kind::system,
                "cannot tell where the ferry binary is (/proc/self/exe): " + error.message());
  }
  request.global = options.global;
  if (!options.journal.empty()) {
    // The journal and categories paths are made absolute here, so the unit names the same files
    // whatever directory the run starts in.
    request.passed.insert(request.passed.end(), {"--journal", absolute(options.journal).string()});
  }
  if (!options.categories.empty()) {
    request.passed.insert(request.passed.end(),
                          {"--categories", absolute(options.categories).string()});
  }
  if (options.keep_missing_media) request.passed.emplace_back("--keep-missing-media");
  // The destination's own options go after the ones built here, in the order given.
  request.passed.insert(request.passed.end(), options.passed.begin(), options.passed.end());
  return request;
}

int run_schedule(const settings::Context& context, plugin::DestinationPlugin& chosen,
                 const ScheduleOptions& options, bool only) {
  // The current directory is the folder a schedule belongs to. The unit's name tag, its record and
  // its run's working directory all come from it.
  const fs::path folder = fs::current_path();
  if (options.remove) return run_remove(context, only ? &chosen : nullptr, folder);
  // This check comes before request_for, so a missing folder is reported before the destination is
  // asked anything.
  if (!fs::is_directory(options.from_archive)) {
    throw Error(Kind::usage, "the archive folder '" + options.from_archive + "' does not exist");
  }
  const ScheduleRequest request = request_for(context, chosen, options, folder);
  const Units units = make_units(request);
  (void)archive::open_archive(options.from_archive);
  // The archive is opened just above only to check it. --print then shows the units without
  // writing anything.
  if (options.print) {
    print_units(units);
    return 0;
  }
  // A schedule with the same unit name, that is the same place and folder, is about to be
  // overwritten; each one is announced first.
  for (const Installed& schedule : installed_schedules(folder)) {
    if (schedule.name != units.name) continue;
    console::line("replacing the schedule " + schedule.name + " (to " + schedule.place + ", from " +
                  schedule.archive + ", at " + schedule.at + ")");
  }
  const fs::path dir = unit_directory();
  // install_units throws on a file it cannot write. It returns a fault when systemd does not take
  // the units, and that fault gives exit status 1.
  if (std::optional<SystemdFault> fault = install_units(units)) {
    report_fault(*fault, units);
    return 1;
  }
  // An empty limit reads as "every article"; 15 reads as "at most 15 articles".
  const std::string limit =
      request.limit ? "at most " + std::to_string(*request.limit) + " articles" : "every article";
  console::line("installed the schedule " + units.name + ": every day at " + request.at +
                " Korean time, " + limit + " from " + request.archive.string() + " to " +
                request.place + ", run in " + folder.string());
  console::line("  " + (dir / (units.name + ".service")).string());
  console::line("  " + (dir / (units.name + ".timer")).string());
  console::line("its runs: journalctl --user -u " + units.name + ".service");
  console::line("to remove it: ferry schedule --remove (in " + folder.string() + ")");
  return 0;
}

// The global options given (before the subcommand), as the scheduled run is to take them.
std::vector<std::string> given_globals(const CLI::App& app) {
  std::vector<std::string> out;
  // Only the global options given on this command line are carried into the unit, in this fixed
  // order, each as a name and then a value. --ca-file is made absolute like the other paths.
  for (const char* name : {"--blog-origin", "--community-origin", "--blog-site", "--ca-file"}) {
    const CLI::Option* option = app.get_option(name);
    if (option->count() == 0) continue;
    std::string value = option->as<std::string>();
    if (std::string_view(name) == "--ca-file") value = absolute(value).string();
    out.insert(out.end(), {name, value});
  }
  for (const char* name : {"--verbose", "--no-progress"}) {
    // Flags are carried by their name alone.
    if (app.get_option(name)->count() > 0) out.emplace_back(name);
  }
  return out;
}

// The destinations' own daily limits, from the table: "15 with --to tistory-web or
// tistory-api", each limit with the destinations that have it, in the table's order.
std::string daily_limits(const plugin::Plugins& plugins) {
  std::vector<std::pair<std::size_t, std::string>> limits;
  for (const auto& plugin : plugins) {
    // Destinations without a daily limit are left out, and equal limits are merged. For example, A
    // and B at 15 and C at 10 give "15 with --to A or B, 10 with --to C".
    const std::optional<std::size_t> per_day = plugin->per_day();
    if (!per_day) continue;
    auto same = std::find_if(limits.begin(), limits.end(),
                             [&](const auto& limit) { return limit.first == *per_day; });
    if (same == limits.end()) {
      limits.emplace_back(*per_day,
                          std::to_string(*per_day) + " with --to " + std::string(plugin->name()));
    } else {
      same->second += " or " + std::string(plugin->name());
    }
  }
  std::string out;
  for (const auto& limit : limits) out += (out.empty() ? "" : ", ") + limit.second;
  return out;
}

// The options what the schedule runs is made of (--limit, --at, and those passed on); returns
// them, for --remove to exclude.
std::vector<CLI::Option*> add_run_options(CLI::App& schedule, ScheduleOptions& options,
                                          const plugin::Plugins& plugins) {
  // Each option is returned so that --remove can exclude it. --limit takes only whole numbers from
  // one, so 0 stays the default.
  return {schedule
              .add_option("--limit", options.limit,
                          "Publish at most N articles a day (default: the destination's daily "
                          "limit, " +
                              daily_limits(plugins) + "; no limit to the others)")
              ->transform(whole_number_from_one("--limit"))
              ->type_name("N"),
          schedule
              .add_option("--at", options.at,
                          "The time of day of the run, HH:MM Korean time (default 00:10)")
              ->check(time_of_day())
              ->type_name("HH:MM"),
          schedule
              .add_option("--journal", options.journal,
                          "The journal file (default ferry-journal.tsv here)")
              ->type_name("FILE"),
          schedule
              .add_option("--categories", options.categories,
                          "Passed on to migrate: the file of BOARD = CATEGORY NAME lines")
              ->type_name("FILE"),
          schedule.add_flag("--keep-missing-media", options.keep_missing_media,
                            "Passed on to migrate: publish with the media that answer 404 or 410 "
                            "left at their address")};
}

}  // namespace

void add_schedule_command(CLI::App& app, Action& action, const plugin::Plugins& plugins) {
  // The options and the destination choices live in shared pointers that the callback and the
  // action capture, so they outlive this function.
  auto options = std::make_shared<ScheduleOptions>();
  auto* schedule = app.add_subcommand(
      "schedule",
      "Publish from an archive folder every day, as a systemd user timer: at most --limit "
      "articles a day (by default the destination's daily limit: " +
          daily_limits(plugins) +
          ") until nothing is left; --remove removes this folder's schedules");
  auto* from_archive =
      schedule
          ->add_option("--from-archive", options->from_archive,
                       "The archive folder to publish from (written by ferry archive)")
          ->type_name("DIR");
  auto destinations = std::make_shared<DestinationOptions>(*schedule, plugins);
  std::vector<CLI::Option*> run = add_run_options(*schedule, *options, plugins);
  // The destination's own options are added apart from `run`, so --remove does not exclude them.
  destinations->add_own_options();
  run.push_back(from_archive);
  run.push_back(schedule->add_flag("--print", options->print,
                                   "Print the two units instead of installing them"));
  auto* remove = schedule->add_flag(
      "--remove", options->remove,
      "Remove the schedules of this folder (with --to, only the one to that destination)");
  // --remove excludes every option in `run`, including --from-archive and --print. It does not
  // exclude --to, which narrows what it removes.
  for (CLI::Option* option : run) remove->excludes(option);
  schedule->footer(kScheduleFooter + own_options_example(plugins) + kScheduleFooterEnd);
  schedule->callback([&action, &app, options, from_archive, destinations] {
    // --from-archive is required only without --remove, so the check is made here, where both are
    // known.
    if (!options->remove && from_archive->count() == 0) {
      throw CLI::ValidationError("schedule", "give --from-archive DIR (or --remove)");
    }
    // The globals are read from the main app after parsing, so their counts are those of this
    // command line.
    options->global = given_globals(app);
    destinations->check_and_give();
    options->passed = destinations->given();
    plugin::DestinationPlugin* chosen = &destinations->chosen();
    // `only` is true when --to was given; it decides whether --remove narrows to one destination.
    const bool only = destinations->to()->count() > 0;
    // The action captures a pointer to what destinations->chosen() returned, which must outlive
    // the action.
    action = [options, chosen, only](const settings::Context& context) {
      return run_schedule(context, *chosen, *options, only);
    };
  });
}

}  // namespace ferry::app
