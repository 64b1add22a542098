#pragma once
// What `ferry status` reports, as a model: for each place the journal knows (and each place
// this folder has a schedule to), how many articles are published there, which are pending,
// failed and refused, with an archive how many of its articles are left, and what a day's run
// publishes at most; then what the member does next. Built in one pass over the journal's lines
// (Journal::Snapshot::for_places), whatever the number of places. The front end gathers what it
// is built from and prints it (app/status_command.cpp).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/article.hpp"
#include "pipeline/journal.hpp"
#include "schedule/units.hpp"

namespace ferry::status {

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
  std::vector<Named> pending, failed, refused;    // in the order of their last lines
  std::optional<std::size_t> left;                // with an archive
  const schedule::Installed* schedule = nullptr;  // this folder's schedule to it, if any
  // What a day's run publishes at most, for the days that are left: its schedule's --limit,
  // or for the blog its public daily limit; nothing when neither says.
  std::optional<std::size_t> per_day;
  bool per_day_from_schedule = false;
};

// The whole report. Its places point into its own schedules: it is moved, never copied.
struct Status {
  Status() = default;
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Status(Status&&) = default;
  Status& operator=(Status&&) = default;
  ~Status() = default;

  std::string journal;
  std::string blog_site;  // empty when it cannot be told
  std::optional<std::string> archive;
  std::size_t archive_articles = 0;
  std::vector<PlaceStatus> places;
  std::vector<schedule::Installed> schedules;  // of this folder
  std::size_t journal_places = 0;  // the places the journal knows (before those scheduled)
};

// What the report is built from, as the front end gathers it.
struct Sources {
  std::string journal;                         // the journal's path, as given
  std::string blog_site;                       // the blog's site; empty when it cannot be told
  std::optional<std::string> archive;          // the archive folder, as given, if any
  std::vector<pipeline::ArticleId> archived;   // then its articles
  std::vector<schedule::Installed> schedules;  // this folder's, with switched_on read
  std::size_t blog_per_day = 0;                // what the blog publishes a day at most
};

// Whether the journal holds lines from before places were recorded (four fields), which were
// the blog's.
bool has_four_field_lines(const pipeline::Journal::Snapshot& snapshot);

// The report of `snapshot` (which outlives it) and `sources`. The places: those the journal's
// lines name, in the order first named, with the blog first when the journal holds four-field
// lines and no line names it (the blog claims their published lines without an address); then
// each place with a schedule and no line yet.
Status build_status(const pipeline::Journal::Snapshot& snapshot, Sources sources);

// The days a run of `per_day` articles a day takes for `left` articles.
std::size_t days_for(std::size_t left, std::size_t per_day);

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
std::vector<Next> next_steps(const Status& status);

}  // namespace ferry::status
