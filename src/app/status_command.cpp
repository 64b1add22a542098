// ferry status: what the journal says of each place it knows (published, pending, failed and
// refused articles), and with --from-archive how many of the archive's articles are left for
// each, and the schedules this folder has installed (schedules.hpp). Read only: the journal is
// read without its locks and never written.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/schedules.hpp"
#include "archive/source.hpp"
#include "pipeline/journal.hpp"
#include "platform/console/console.hpp"
#include "platform/json/json.hpp"
#include "platform/secrets/redaction.hpp"

namespace ferry::app {
namespace {

// The blog's public daily limit on new posts: what a day's run to the blog can publish.
constexpr std::size_t kBlogPerDay = 15;

struct StatusOptions {
  std::string journal = "ferry-journal.tsv";
  std::string from_archive;  // empty: no archive
  bool json = false;
};

// An article the journal names, with what its line says: the time it turned pending, the cause
// of its failure, or the destination's words of its refusal.
struct Named {
  std::string address;
  std::string said;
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
};

bool has_four_field_lines(const pipeline::Journal::Snapshot& snapshot) {
  return std::any_of(snapshot.lines.begin(), snapshot.lines.end(),
                     [](const pipeline::JournalLine& line) { return !line.place; });
}

// The places the journal's lines name, in the order first named. Lines from before places were
// recorded were the blog's: with them, the blog is a place the journal knows even when no line
// names it. The blog claims their published lines without an address.
// A place with an installed schedule and no line yet comes after them.
std::vector<pipeline::Place> known_places(const pipeline::Journal::Snapshot& snapshot,
                                          const std::string& blog_site,
                                          const std::vector<Installed>& schedules) {
  std::vector<std::string> named = snapshot.places();
  if (!blog_site.empty() && has_four_field_lines(snapshot) &&
      std::find(named.begin(), named.end(), blog_site) == named.end()) {
    named.insert(named.begin(), blog_site);
  }
  for (const Installed& schedule : schedules) {
    if (std::find(named.begin(), named.end(), schedule.place) == named.end()) {
      named.push_back(schedule.place);
    }
  }
  std::vector<pipeline::Place> places;
  places.reserve(named.size());
  for (std::string& origin : named) {
    const bool blog = !blog_site.empty() && origin == blog_site;
    places.push_back({std::move(origin), blog});
  }
  return places;
}

PlaceStatus place_status(const pipeline::Journal::Snapshot& snapshot, const pipeline::Place& place,
                         const std::vector<pipeline::ArticleId>* archive) {
  const pipeline::PlaceStates states = snapshot.for_place(place);
  PlaceStatus out;
  out.origin = place.origin;
  out.blog = place.claims_unaddressed;
  // The articles in the order their last lines were written (the lines lie in one vector).
  std::vector<std::pair<const pipeline::JournalLine*, const std::string*>> in_order;
  in_order.reserve(states.last.size());
  for (const auto& [address, line] : states.last) in_order.emplace_back(line, &address);
  std::sort(in_order.begin(), in_order.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [line, address] : in_order) {
    switch (states.states.at(*address)) {
      case pipeline::JournalState::published:
        ++out.published;
        break;
      case pipeline::JournalState::pending: {
        auto since = states.since.find(*address);
        out.pending.push_back({*address, since == states.since.end() ? line->time : since->second});
        break;
      }
      case pipeline::JournalState::failed:
        out.failed.push_back({*address, line->detail});
        break;
      case pipeline::JournalState::refused:
        out.refused.push_back({*address, line->detail});
        break;
    }
  }
  if (archive != nullptr) {
    out.left = static_cast<std::size_t>(
        std::count_if(archive->begin(), archive->end(), [&](const pipeline::ArticleId& id) {
          auto known = states.states.find(id.address);
          return known == states.states.end() || known->second != pipeline::JournalState::published;
        }));
  }
  return out;
}

std::size_t days_for(std::size_t left, std::size_t per_day) {
  return (left + per_day - 1) / per_day;
}

// The place's schedule, and what a day's run publishes there at most.
void add_schedule(PlaceStatus& place, const std::vector<Installed>& schedules) {
  for (const Installed& schedule : schedules) {
    if (schedule.place == place.origin) place.schedule = &schedule;
  }
  if (place.schedule != nullptr && place.schedule->limit) {
    place.per_day = place.schedule->limit;
    place.per_day_from_schedule = true;
  } else if (place.blog) {
    place.per_day = kBlogPerDay;
  }
}

// One line of the plain report on standard output, through the console's one policy: secrets
// masked, control characters escaped.
void say_line(const std::string& text) { console::line(console::clean(text)); }

void print_place(const PlaceStatus& place, const Status& status) {
  say_line(place.origin + (place.blog ? " (the blog)" : "") + ": published " +
           std::to_string(place.published) + ", pending " + std::to_string(place.pending.size()) +
           ", failed " + std::to_string(place.failed.size()) + ", refused " +
           std::to_string(place.refused.size()));
  for (const Named& article : place.pending) {
    say_line("  pending " + article.address + " since " + article.said);
  }
  for (const Named& article : place.failed) {
    say_line("  failed " + article.address + ": " + article.said);
  }
  for (const Named& article : place.refused) {
    say_line("  refused " + article.address + ": " + article.said);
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
                           : std::string("no limit")));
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
          {"limit", schedule.limit ? nlohmann::json(*schedule.limit) : nlohmann::json(nullptr)}};
}

void print_json(const Status& status) {
  nlohmann::json places = nlohmann::json::array();
  for (const PlaceStatus& place : status.places) places.push_back(place_json(place));
  nlohmann::json schedules = nlohmann::json::array();
  for (const Installed& schedule : status.schedules) schedules.push_back(schedule_json(schedule));
  nlohmann::json archive = nullptr;
  if (status.archive) {
    archive = {{"folder", secrets::redact(*status.archive)}, {"articles", status.archive_articles}};
  }
  const nlohmann::json out = {
      {"journal", secrets::redact(status.journal)},
      {"blog_site", status.blog_site.empty() ? nlohmann::json(nullptr)
                                             : nlohmann::json(secrets::redact(status.blog_site))},
      {"per_day", kBlogPerDay},
      {"archive", archive},
      {"places", places},
      {"schedules", schedules}};
  console::line(escape_remaining_controls(json::dump(out)));
}

int run_status(const settings::Context& context, const StatusOptions& options) {
  const pipeline::Journal::Snapshot snapshot = pipeline::Journal::read(options.journal);
  Status status;
  status.journal = options.journal;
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
  status.journal_places = known_places(snapshot, status.blog_site, {}).size();
  for (const pipeline::Place& place : known_places(snapshot, status.blog_site, status.schedules)) {
    status.places.push_back(place_status(snapshot, place, status.archive ? &archived : nullptr));
    add_schedule(status.places.back(), status.schedules);
  }
  if (options.json) {
    print_json(status);
  } else {
    print_plain(status);
  }
  return 0;
}

}  // namespace

void add_status_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<StatusOptions>();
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
