// ferry status: what the journal says of each place it knows (published, pending, failed and
// refused articles), and with --from-archive how many of the archive's articles are left for
// each, and the schedules this folder has installed (schedule/), then what to do next, as the
// report's model (status/report.hpp) holds it. Read only: the journal is read without its locks
// and never written. The plain report lists at most kListed articles a place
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
#include "archive/source.hpp"
#include "pipeline/journal.hpp"
#include "platform/console/console.hpp"
#include "platform/json/json.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/text/utf8.hpp"
#include "schedule/unit_store.hpp"
#include "status/report.hpp"

namespace ferry::app {
namespace {

using schedule::Installed;
using schedule::switch_on_command;
using status::days_for;
using status::Named;
using status::Next;
using status::PlaceStatus;
using status::Status;
using status::Step;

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

// " --to NAME" for `place` in a command: its schedule's destination; none for the blog (the
// default destination), or a blog's site when the blog is not known; `other_to` for any other.
std::string to_option(const PlaceStatus& place, const std::string& other_to) {
  if (place.schedule != nullptr) return " --to " + place.schedule->destination;
  if (place.blog || place.origin.ends_with(".tistory.com")) return "";
  return " --to " + other_to;
}

std::string next_line(const Next& next, const Status& status, const std::string& other_to) {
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
  const std::string to = to_option(place, other_to);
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

void print_plain(const Status& status, const StatusOptions& options) {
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
  for (const Next& next : next_steps(status)) say_line(next_line(next, status, options.other_to));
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
void print_json(const Status& status, const StatusOptions& options) {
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
                    ",\"per_day\":" + std::to_string(options.blog_per_day) + ",\"places\":[";
  for (std::size_t i = 0; i < status.places.size(); ++i) {
    if (i > 0) out += ',';
    out += json::dump(place_json(status.places[i]));
  }
  out += "],\"schedules\":" + json::dump(schedules) + "}";
  console::line(escape_remaining_controls(out));
}

int run_status(const settings::Context& context, const StatusOptions& options) {
  const pipeline::Journal::Snapshot snapshot = pipeline::Journal::read(options.journal);
  status::Sources sources;
  sources.journal = options.journal;
  sources.blog_site = context.blog_site();
  if (!options.from_archive.empty()) {
    archive::ArchiveSource source(options.from_archive);
    sources.archived = source.list_articles();
    sources.archive = options.from_archive;
  }
  for (const std::string& warning : snapshot.warnings) console::warning(warning);
  if (sources.blog_site.empty() && status::has_four_field_lines(snapshot)) {
    console::warning("the journal '" + options.journal +
                     "' holds lines from before places were recorded, which were the blog's; "
                     "the blog's site is not known here (no blog_name in info.conf, no "
                     "--blog-site), so they count only as the other places read them");
  }
  sources.schedules = schedule::installed_schedules(std::filesystem::current_path());
  schedule::read_switched_on(sources.schedules);
  sources.blog_per_day = options.blog_per_day;
  const Status status = status::build_status(snapshot, std::move(sources));
  if (options.json) {
    print_json(status, options);
  } else {
    print_plain(status, options);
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
