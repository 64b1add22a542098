// ferry status: what the journal says of each place it knows (published, pending, failed and
// refused articles), and with --from-archive how many of the archive's articles are left for
// each, and the schedules this folder has installed (schedules.hpp), then what to do next. Read
// only: the journal is read without its locks and never written. Every place is resolved in one
// pass over the journal's lines, and the plain report lists at most kListed articles a place
// (--json lists every one), so that many places and many lines cost no more than their sum.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/schedules.hpp"
#include "archive/source.hpp"
#include "pipeline/journal.hpp"
#include "platform/console/console.hpp"
#include "platform/json/json.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::app {
namespace {

// The pending, failed and refused articles the plain report lists at most for one place; a line
// says how many more there are.
constexpr std::size_t kListed = 20;

struct StatusOptions {
  std::string journal = "ferry-journal.tsv";
  std::string from_archive;  // empty: no archive
  bool json = false;
  // From the table: the blog's public daily limit on new posts (what a day's run to the blog can
  // publish), and the destination of a place that is not the blog's.
  std::size_t blog_per_day = 0;
  std::string other_to;
};

// An article the journal names, with what its line says: the time it turned pending, the cause
// of its failure, or the destination's words of its refusal. Both point into the journal's
// lines, which outlive the report.
struct Named {
  std::string_view address;
  std::string_view said;
};

struct PlaceStatus {
  std::string origin;
  bool blog = false;
  std::size_t published = 0;
  std::vector<Named> pending, failed, refused;  // in the order of their last lines
  std::optional<std::size_t> left;              // with an archive
  const Installed* schedule = nullptr;          // this folder's schedule to it, if any
  // What a day's run publishes at most, for the days that are left: its schedule's --limit,
  // or for the blog its public daily limit; nothing when neither says.
  std::optional<std::size_t> per_day;
  bool per_day_from_schedule = false;
};

struct Status {
  std::string journal;
  std::string blog_site;  // empty when it cannot be told
  std::optional<std::string> archive;
  std::size_t archive_articles = 0;
  std::vector<PlaceStatus> places;
  std::vector<Installed> schedules;  // of this folder
  std::size_t journal_places = 0;    // the places the journal knows (before those scheduled)
  std::size_t blog_per_day = 0;      // StatusOptions' two
  std::string other_to;
};

bool has_four_field_lines(const pipeline::Journal::Snapshot& snapshot) {
  return std::any_of(snapshot.lines.begin(), snapshot.lines.end(),
                     [](const pipeline::JournalLine& line) { return !line.place; });
}

// The places the journal knows: those its lines name (`named`, in the order first named). Lines
// from before places were recorded were the blog's: with them, the blog is a place the journal
// knows even when no line names it, first. The blog claims their published lines without an
// address.
std::vector<pipeline::Place> journal_places(const pipeline::Journal::Snapshot& snapshot,
                                            std::vector<std::string> named,
                                            const std::string& blog_site) {
  if (!blog_site.empty() && has_four_field_lines(snapshot) &&
      std::find(named.begin(), named.end(), blog_site) == named.end()) {
    named.insert(named.begin(), blog_site);
  }
  std::vector<pipeline::Place> places;
  places.reserve(named.size());
  for (std::string& origin : named) {
    const bool blog = !blog_site.empty() && origin == blog_site;
    places.push_back({std::move(origin), blog});
  }
  return places;
}

// A place with an installed schedule and no line yet comes after those of the journal.
void add_scheduled_places(std::vector<pipeline::Place>& places,
                          const std::vector<Installed>& schedules, const std::string& blog_site) {
  for (const Installed& schedule : schedules) {
    if (std::none_of(places.begin(), places.end(), [&](const pipeline::Place& place) {
          return place.origin == schedule.place;
        })) {
      places.push_back({schedule.place, !blog_site.empty() && schedule.place == blog_site});
    }
  }
}

// How many times each address stands in the archive's list.
using ArchiveCounts = std::unordered_map<std::string_view, std::size_t>;

PlaceStatus place_status(const std::vector<pipeline::PlaceEntry>& entries,
                         const pipeline::Place& place, const ArchiveCounts* archive,
                         std::size_t archive_articles) {
  PlaceStatus out;
  out.origin = place.origin;
  out.blog = place.claims_unaddressed;
  std::size_t archived_published = 0;
  for (const pipeline::PlaceEntry& entry : entries) {  // in the order of their last lines
    const std::string& address = entry.last->address;
    switch (entry.state) {
      case pipeline::JournalState::published:
        ++out.published;
        if (archive != nullptr) {
          if (auto found = archive->find(address); found != archive->end()) {
            archived_published += found->second;
          }
        }
        break;
      case pipeline::JournalState::pending:
        out.pending.push_back({address, entry.since != nullptr ? *entry.since : entry.last->time});
        break;
      case pipeline::JournalState::failed:
        out.failed.push_back({address, entry.last->detail});
        break;
      case pipeline::JournalState::refused:
        out.refused.push_back({address, entry.last->detail});
        break;
    }
  }
  if (archive != nullptr) out.left = archive_articles - archived_published;
  return out;
}

std::size_t days_for(std::size_t left, std::size_t per_day) {
  return (left + per_day - 1) / per_day;
}

// The place's schedule, and what a day's run publishes there at most.
void add_schedule(PlaceStatus& place, const std::vector<Installed>& schedules,
                  std::size_t blog_per_day) {
  for (const Installed& schedule : schedules) {
    if (schedule.place == place.origin) place.schedule = &schedule;
  }
  if (place.schedule != nullptr && place.schedule->limit) {
    place.per_day = place.schedule->limit;
    place.per_day_from_schedule = true;
  } else if (place.blog) {
    place.per_day = blog_per_day;
  }
}

// One line of the plain report on standard output, through the console's one policy: secrets
// masked, control characters escaped; and bytes that are not UTF-8 replaced by U+FFFD, as the
// JSON report replaces them.
void say_line(const std::string& text) {
  console::line(text::with_ill_formed_replaced(console::clean(text)));
}

// `word` as a shell reads it back: as it is when it holds only characters a shell leaves alone,
// otherwise between single quotes (a single quote in it as '\'').
std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./+,:=@%").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void print_place(const PlaceStatus& place, const Status& status) {
  say_line(place.origin + (place.blog ? " (the blog)" : "") + ": published " +
           std::to_string(place.published) + ", pending " + std::to_string(place.pending.size()) +
           ", failed " + std::to_string(place.failed.size()) + ", refused " +
           std::to_string(place.refused.size()));
  // At most kListed articles, the pending first, then the failed, then the refused.
  std::size_t listed = 0;
  auto list = [&listed](const std::vector<Named>& articles, const char* kind, const char* joint) {
    for (const Named& article : articles) {
      if (listed == kListed) return;
      ++listed;
      say_line(std::string("  ") + kind + " " + std::string(article.address) + joint +
               std::string(article.said));
    }
  };
  list(place.pending, "pending", " since ");
  list(place.failed, "failed", ": ");
  list(place.refused, "refused", ": ");
  const std::size_t named = place.pending.size() + place.failed.size() + place.refused.size();
  if (named > listed) {
    say_line("  … " + std::to_string(named - listed) + " more (--json lists every one)");
  }
  if (!place.left) return;
  std::string left = "  left " + std::to_string(*place.left) + " of the archive's " +
                     std::to_string(status.archive_articles);
  if (place.blog && place.per_day && *place.left > 0) {
    const std::size_t days = days_for(*place.left, *place.per_day);
    left += ": " + std::to_string(days) + (days == 1 ? " day" : " days") + " at " +
            std::to_string(*place.per_day) + " a day, " +
            (place.per_day_from_schedule ? "the --limit of its schedule"
                                         : "the blog's public daily limit");
  }
  say_line(left);
}

void print_schedule(const Installed& schedule) {
  say_line("schedule " + schedule.name + ": to " + schedule.place + " (--to " +
           schedule.destination + ") from " + schedule.archive + ", every day at " + schedule.at +
           " Korean time, " +
           (schedule.limit ? "at most " + std::to_string(*schedule.limit) + " a day"
                           : std::string("no limit")) +
           (schedule.switched_on
                ? std::string()
                : "; written, not switched on: run `" + switch_on_command(schedule.name) + "`"));
}

// What the member does next, as the report's last lines say it.
enum class Step {
  start,            // no place yet: the command that starts the move
  publish,          // articles left at a place without a schedule: migrate or schedule
  remove_schedule,  // nothing left at a place whose schedule is still there
  switch_on,        // articles left at a place whose schedule is written but not switched on
};

struct Next {
  Step step;
  const PlaceStatus* place = nullptr;  // for every step but start
};

// The one place where the next steps are decided: no place yet (no journal line, no schedule)
// is the start; a place with articles left (of the archive, or without one those the journal
// names and has not seen published) is to be published, unless a schedule publishes there; a
// place with nothing left of the archive and its schedule still there has the schedule to
// remove; a place with articles left and a schedule that is written but not switched on has
// the schedule to switch on. A place whose schedule publishes what is left has no step.
std::vector<Next> next_steps(const Status& status) {
  if (status.places.empty()) return {{Step::start}};
  std::vector<Next> steps;
  for (const PlaceStatus& place : status.places) {
    const bool scheduled = place.schedule != nullptr;
    const bool unpublished =
        place.left ? *place.left > 0
                   : !(place.pending.empty() && place.failed.empty() && place.refused.empty());
    if (place.left && *place.left == 0 && scheduled) {
      steps.push_back({Step::remove_schedule, &place});
    } else if (unpublished && !scheduled) {
      steps.push_back({Step::publish, &place});
    } else if (unpublished && !place.schedule->switched_on) {
      steps.push_back({Step::switch_on, &place});
    }
  }
  return steps;
}

// " --to NAME" for `place` in a command: its schedule's destination; none for the blog (the
// default destination), or a blog's site when the blog is not known; the table's first other
// destination for any other.
std::string to_option(const PlaceStatus& place, const std::string& other_to) {
  if (place.schedule != nullptr) return " --to " + place.schedule->destination;
  if (place.blog || place.origin.ends_with(".tistory.com")) return "";
  return " --to " + other_to;
}

std::string next_line(const Next& next, const Status& status) {
  const std::string archive = status.archive ? shell_word(*status.archive) : "DIR";
  if (next.step == Step::start) {
    if (status.archive) {
      return "next: start with ferry migrate --from-archive " + archive +
             " --all, or ferry schedule --from-archive " + archive +
             " to publish a little every day";
    }
    return "next: start with ferry migrate --all --user ID, or ferry archive --all --user ID to "
           "keep a copy to publish from";
  }
  const PlaceStatus& place = *next.place;
  const std::string to = to_option(place, status.other_to);
  if (next.step == Step::switch_on) {
    return "next: the schedule for " + place.origin + " is written, not switched on: run `" +
           switch_on_command(place.schedule->name) + "`";
  }
  if (next.step == Step::remove_schedule) {
    return "next: nothing is left at " + place.origin + ": ferry schedule --remove" + to +
           " removes its schedule";
  }
  if (place.left) {
    return "next: " + std::to_string(*place.left) + " left at " + place.origin +
           ": ferry migrate --from-archive " + archive + " --all" + to +
           " publishes them, or ferry schedule --from-archive " + archive + to +
           " a little every day";
  }
  const std::size_t named = place.pending.size() + place.failed.size() + place.refused.size();
  return "next: " + std::to_string(named) + " not published at " + place.origin +
         ": ferry migrate --all --user ID" + to +
         " tries them again, or ferry schedule --from-archive DIR" + to +
         " publishes from an archive a little every day";
}

void print_plain(const Status& status) {
  const std::size_t count = status.journal_places;
  say_line("journal " + status.journal + ": " +
           (count == 0 ? std::string("no place yet")
                       : std::to_string(count) + (count == 1 ? " place" : " places")));
  if (status.archive) {
    say_line("archive " + *status.archive + ": " + std::to_string(status.archive_articles) +
             (status.archive_articles == 1 ? " article" : " articles"));
  }
  for (const PlaceStatus& place : status.places) print_place(place, status);
  for (const Installed& schedule : status.schedules) print_schedule(schedule);
  for (const Next& next : next_steps(status)) say_line(next_line(next, status));
}

// JSON text as it goes to a terminal: DEL and the C1 control characters (U+0080..U+009F, which
// the JSON writer leaves as they are) written as \u escapes too. They stand only inside strings.
std::string escape_remaining_controls(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    unsigned code = 0;
    if (byte == 0x7F) {
      code = byte;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      code = next;
      ++i;
    } else {
      out += text[i];
      continue;
    }
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 0xF];
  }
  return out;
}

nlohmann::json named_json(const std::vector<Named>& articles, const char* said) {
  nlohmann::json list = nlohmann::json::array();
  for (const Named& article : articles) {
    list.push_back(
        {{"address", secrets::redact(article.address)}, {said, secrets::redact(article.said)}});
  }
  return list;
}

nlohmann::json place_json(const PlaceStatus& place) {
  nlohmann::json out = {{"place", secrets::redact(place.origin)},
                        {"blog", place.blog},
                        {"published", place.published},
                        {"pending", named_json(place.pending, "since")},
                        {"failed", named_json(place.failed, "cause")},
                        {"refused", named_json(place.refused, "words")},
                        {"left", nullptr},
                        {"days", nullptr},
                        {"per_day", nullptr},
                        {"per_day_from", nullptr},
                        {"schedule", nullptr}};
  if (place.per_day) {
    out["per_day"] = *place.per_day;
    out["per_day_from"] = place.per_day_from_schedule ? "schedule" : "the blog's daily limit";
  }
  if (place.left) {
    out["left"] = *place.left;
    if (place.blog && place.per_day) out["days"] = days_for(*place.left, *place.per_day);
  }
  if (place.schedule != nullptr) out["schedule"] = secrets::redact(place.schedule->name);
  return out;
}

nlohmann::json schedule_json(const Installed& schedule) {
  return {{"name", secrets::redact(schedule.name)},
          {"place", secrets::redact(schedule.place)},
          {"destination", schedule.destination},
          {"archive", secrets::redact(schedule.archive)},
          {"at", schedule.at},
          {"limit", schedule.limit ? nlohmann::json(*schedule.limit) : nlohmann::json(nullptr)},
          {"switched_on", schedule.switched_on}};
}

// The report as one JSON object, written as the JSON writer writes it (its keys in order), one
// place at a time: a journal of many places and lines is never one tree of values in memory.
void print_json(const Status& status) {
  nlohmann::json schedules = nlohmann::json::array();
  for (const Installed& schedule : status.schedules) schedules.push_back(schedule_json(schedule));
  nlohmann::json archive = nullptr;
  if (status.archive) {
    archive = {{"folder", secrets::redact(*status.archive)}, {"articles", status.archive_articles}};
  }
  const nlohmann::json blog_site = status.blog_site.empty()
                                       ? nlohmann::json(nullptr)
                                       : nlohmann::json(secrets::redact(status.blog_site));
  std::string out = "{\"archive\":" + json::dump(archive) +
                    ",\"blog_site\":" + json::dump(blog_site) +
                    ",\"journal\":" + json::dump(nlohmann::json(secrets::redact(status.journal))) +
                    ",\"per_day\":" + std::to_string(status.blog_per_day) + ",\"places\":[";
  for (std::size_t i = 0; i < status.places.size(); ++i) {
    if (i > 0) out += ',';
    out += json::dump(place_json(status.places[i]));
  }
  out += "],\"schedules\":" + json::dump(schedules) + "}";
  console::line(escape_remaining_controls(out));
}

int run_status(const settings::Context& context, const StatusOptions& options) {
  const pipeline::Journal::Snapshot snapshot = pipeline::Journal::read(options.journal);
  Status status;
  status.journal = options.journal;
  status.blog_per_day = options.blog_per_day;
  status.other_to = options.other_to;
  status.blog_site = context.blog_site();
  std::vector<pipeline::ArticleId> archived;
  if (!options.from_archive.empty()) {
    archive::ArchiveSource source(options.from_archive);
    archived = source.list_articles();
    status.archive = options.from_archive;
    status.archive_articles = archived.size();
  }
  for (const std::string& warning : snapshot.warnings) console::warning(warning);
  if (status.blog_site.empty() && has_four_field_lines(snapshot)) {
    console::warning("the journal '" + options.journal +
                     "' holds lines from before places were recorded, which were the blog's; "
                     "the blog's site is not known here (no blog_name in info.conf, no "
                     "--blog-site), so they count only as the other places read them");
  }
  status.schedules = installed_schedules(std::filesystem::current_path());
  read_switched_on(status.schedules);
  std::vector<pipeline::Place> places =
      journal_places(snapshot, snapshot.places(), status.blog_site);
  status.journal_places = places.size();
  add_scheduled_places(places, status.schedules, status.blog_site);
  const std::vector<std::vector<pipeline::PlaceEntry>> entries = snapshot.for_places(places);
  ArchiveCounts archive_counts;
  for (const pipeline::ArticleId& id : archived) ++archive_counts[id.address];
  status.places.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    status.places.push_back(place_status(entries[i], places[i],
                                         status.archive ? &archive_counts : nullptr,
                                         status.archive_articles));
    add_schedule(status.places.back(), status.schedules, options.blog_per_day);
  }
  if (options.json) {
    print_json(status);
  } else {
    print_plain(status);
  }
  return 0;
}

}  // namespace

void add_status_command(CLI::App& app, Action& action, const plugin::Plugins& plugins) {
  auto options = std::make_shared<StatusOptions>();
  for (const auto& plugin : plugins) {
    if (plugin->claims_old_lines() && options->blog_per_day == 0) {
      options->blog_per_day = plugin->per_day().value_or(0);
    } else if (!plugin->claims_old_lines() && options->other_to.empty()) {
      options->other_to = plugin->name();
    }
  }
  auto* status = app.add_subcommand(
      "status",
      "Say what the journal holds for each place: how many articles are published, which are "
      "pending, failed or refused, and with --from-archive how many are left; writes nothing");
  status->add_option("--journal", options->journal, "The journal file (default ferry-journal.tsv)")
      ->type_name("FILE");
  status
      ->add_option("--from-archive", options->from_archive,
                   "Also count the articles of this archive folder (written by ferry archive) "
                   "not yet published at each place")
      ->type_name("DIR");
  status->add_flag("--json", options->json,
                   "Print the same as one JSON object, for scripts (its shape is in the README)");
  status->footer(
      "Examples:\n  ferry status\n  ferry status --from-archive ~/clien\n"
      "  ferry status --journal moves.tsv --json");
  status->callback([&action, options] {
    action = [options](const settings::Context& context) { return run_status(context, *options); };
  });
}

}  // namespace ferry::app
