/*
 * Turns a journal snapshot and the gathered sources into the status model, then derives the next
 * steps from it. `build_status` orders the places first: those the journal names, the blog
 * possibly put first, then each scheduled place with no line. It then asks the snapshot for each
 * place's entries in one call, and builds each PlaceStatus with its archive counts and schedule.
 * `next_steps` reads only the finished Status, whose PlaceStatus schedule pointers refer to the
 * Status's own `schedules` vector. That is why those schedules are moved into the Status before
 * the places are built.
 */
#include "status/report.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace ferry::status {
namespace {

// The places the journal knows: those its lines name (`named`, in the order first named). Lines
// from before places were recorded were the blog's: with them, the blog is a place the journal
// knows even when no line names it, first. The blog claims their published lines without an
// address.
std::vector<pipeline::Place> journal_places(const pipeline::Journal::Snapshot& snapshot,
                                            std::vector<std::string> named,
                                            const std::string& blog_site) {
  // The blog is added only when its site is known, some line lacks a place, and no line names it
  // already, so it never appears twice.
  if (!blog_site.empty() && has_four_field_lines(snapshot) &&
      std::find(named.begin(), named.end(), blog_site) == named.end()) {
    // Put first, since the four-field lines predate every named place.
    named.insert(named.begin(), blog_site);
  }
  std::vector<pipeline::Place> places;
  places.reserve(named.size());
  for (std::string& origin : named) {
    // Only the blog's place claims the published lines that carry no address.
    const bool blog = !blog_site.empty() && origin == blog_site;
    places.push_back({std::move(origin), blog});
  }
  return places;
}

// A place with an installed schedule and no line yet comes after those of the journal.
void add_scheduled_places(std::vector<pipeline::Place>& places,
                          const std::vector<schedule::Installed>& schedules,
                          const std::string& blog_site) {
  for (const schedule::Installed& schedule : schedules) {
    // Adds each installed schedule's place at most once; a second schedule to the same place is
    // skipped here.
    if (std::none_of(places.begin(), places.end(), [&](const pipeline::Place& place) {
          return place.origin == schedule.place;
        })) {
      places.push_back({schedule.place, !blog_site.empty() && schedule.place == blog_site});
    }
  }
}

// How many times each address stands in the archive's list.
using ArchiveCounts = std::unordered_map<std::string_view, std::size_t>;

// Counts and lists the entries of one place by their ledger state. With an archive, it also works
// out how many archived articles are still to publish there.
PlaceStatus place_status(const std::vector<pipeline::PlaceEntry>& entries,
                         const pipeline::Place& place, const ArchiveCounts* archive,
                         std::size_t archive_articles) {
  PlaceStatus out;
  out.origin = place.origin;
  out.blog = place.claims_unaddressed;
  std::size_t archived_published = 0;
  // A done entry counts as published even when its address is not in the archive.
  for (const pipeline::PlaceEntry& entry : entries) {  // in the order of their last lines
    const std::string& address = entry.last->address;
    switch (entry.state) {
      case pipeline::LedgerState::done:
        ++out.published;
        if (archive != nullptr) {
          if (auto found = archive->find(address); found != archive->end()) {
            archived_published += found->second;
          }
        }
        break;
      case pipeline::LedgerState::started:
        // The time the entry turned pending, falling back to its last line's time when the
        // snapshot gives none.
        out.pending.push_back({address, entry.since != nullptr ? *entry.since : entry.last->time});
        break;
      case pipeline::LedgerState::failed:
        out.failed.push_back({address, entry.last->detail});
        break;
      case pipeline::LedgerState::refused:
        out.refused.push_back({address, entry.last->detail});
        break;
    }
  }
  // Example: 10 archived articles, 4 published addresses each listed once in the archive, gives 6
  // left. An address listed twice counts twice.
  if (archive != nullptr) out.left = archive_articles - archived_published;
  return out;
}

// The place's schedule, and what a day's run publishes there at most.
void add_schedule(PlaceStatus& place, const std::vector<schedule::Installed>& schedules,
                  std::size_t blog_per_day) {
  for (const schedule::Installed& schedule : schedules) {
    // When several schedules name this place, the last one found is kept.
    if (schedule.place == place.origin) place.schedule = &schedule;
  }
  // A schedule's limit wins; the blog's daily limit applies only when no schedule gives one.
  if (place.schedule != nullptr && place.schedule->limit) {
    place.per_day = place.schedule->limit;
    place.per_day_from_schedule = true;
  } else if (place.blog) {
    place.per_day = blog_per_day;
  }
}
}  // namespace

bool has_four_field_lines(const pipeline::Journal::Snapshot& snapshot) {
  return std::any_of(snapshot.lines.begin(), snapshot.lines.end(),
                     [](const pipeline::JournalLine& line) { return !line.place; });
}
// Rounds up, so a partial day counts as a day: 7 left at 3 a day gives (7 + 2) / 3 = 3 days.
// `per_day` must be above zero.
std::size_t days_for(std::size_t left, std::size_t per_day) {
  return (left + per_day - 1) / per_day;
}
Status build_status(const pipeline::Journal::Snapshot& snapshot, Sources sources) {
  Status status;
  status.journal = std::move(sources.journal);
  status.blog_site = std::move(sources.blog_site);
  status.archive = std::move(sources.archive);
  status.archive_articles = sources.archived.size();
  status.schedules = std::move(sources.schedules);
  std::vector<pipeline::Place> places =
      journal_places(snapshot, snapshot.places(), status.blog_site);
  // Taken before the scheduled places are added, so it counts only the places the journal names.
  status.journal_places = places.size();
  add_scheduled_places(places, status.schedules, status.blog_site);
  // One entry list per place, in the same order as `places`, so index i pairs them below.
  const std::vector<std::vector<pipeline::PlaceEntry>> entries = snapshot.for_places(places);
  ArchiveCounts archive_counts;
  // Counts each archived address, so duplicates in the archive's list add up.
  for (const pipeline::ArticleId& id : sources.archived) ++archive_counts[id.address];
  status.places.reserve(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    status.places.push_back(place_status(entries[i], places[i],
                                         status.archive ? &archive_counts : nullptr,
                                         status.archive_articles));
    add_schedule(status.places.back(), status.schedules, sources.blog_per_day);
  }
  return status;
}

std::vector<Next> next_steps(const Status& status) {
  // No journal place and no schedule: the only step is to start.
  if (status.places.empty()) return {{Step::start}};
  std::vector<Next> steps;
  for (const PlaceStatus& place : status.places) {
    const bool scheduled = place.schedule != nullptr;
    // With an archive, only what is left counts. Without one, any pending, failed or refused
    // article counts.
    const bool unpublished =
        place.left ? *place.left > 0
                   : !(place.pending.empty() && place.failed.empty() && place.refused.empty());
    // The branches are checked in this order, so a place with nothing left and a schedule gets
    // only the removal step.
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
}  // namespace ferry::status
