#pragma once
// Where the pipeline puts an article: the one interface between the migration and the place it
// migrates to. Each destination (see ARCHITECTURE.md) implements these calls and declares what
// it is (Traits), and the pipeline stays as it is.
//
// For one article the pipeline calls, in this order: check once the article is read (a dry run
// calls nothing else), begin_article, store_medium once per medium the stage has staged (an
// image, a video's preview still, and each video file itself for a destination that stores
// them), then publish once with everything the stage did. A failure in any of them is thrown
// and ends the article. Where the references to the stored media go in the body (a text
// replacement, a rewrite of the parsed tree) is the destination's own business, in publish.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/article.hpp"
#include "pipeline/media_plan.hpp"
#include "platform/error.hpp"

namespace ferry::pipeline {

enum class MediumKind {
  image,          // an image of the body
  video_preview,  // the preview still that stands for a video block
  video,          // a video block's file (only for a destination that stores_video_files)
};

// One medium the stage has staged for the destination.
struct StagedMedium {
  std::filesystem::path file;  // the staged file; the stage removes it afterwards
  std::string name;            // its name in the staging directory
  MediumKind kind = MediumKind::image;
  std::string address;  // where it was fetched from, as the plan names it
};

// One medium the destination has stored, and the markup of the body it is to stand in for.
struct StoredMedium {
  std::string_view markup;  // the image tag or the video block, a view into the body
  std::string address;      // where it was fetched from
  MediumKind kind = MediumKind::image;
  std::string reference;  // what the destination gave back for it
};

// A medium left at its original address: gone from its host (keep_missing_media), or not
// fetched at all for a destination that keeps_unfetchable_media.
struct KeptMedium {
  std::string address;  // as requested, secrets redacted
  long status = 0;      // 404 or 410; for an unfetchable medium any status, or 0
  std::string cause;    // for an unfetchable medium: what went wrong, on one line
  std::string planned;  // the address as the plan names it, unredacted: the body holds it
};

// What the media stage did with one article's plan.
struct PlacedMedia {
  std::vector<StoredMedium> stored;  // in the order stored
  std::vector<KeptMedium> kept;      // each address once, in the order met
};

enum class PublishState {
  published,    // the destination confirmed the article
  refused,      // the destination said no: nothing was published
  unconfirmed,  // the destination took the request without confirming it: it may exist
};

// What the destination answered to the publication of one article.
struct Publication {
  PublishState state = PublishState::refused;
  long status = 0;                     // the destination's own code (an HTTP status)
  std::optional<std::string> address;  // where the article now is, when the answer says
  // For a refusal or an unconfirmed answer, the destination's own words for it, e.g. "refused
  // (status 403)".
  std::string said;
  // For a publication, what the user should know of it besides its address (e.g. that it is
  // dated otherwise than asked): added to its progress line and the ledger's detail.
  std::string note = {};
};

// What a run that the destination stopped waits for before a later run can go on: time alone
// (a daily limit: a later run goes on by itself), or the member (a check to pass by hand, a
// sign-in to make again).
enum class Awaits { time, member };

// The destination says the run must stop before the next article (a daily limit reached, a
// session that ended, a check it cannot pass unattended): the article in hand is not recorded
// as failed, and the run ends with the message on one line, its summary, and exit status 75.
struct StopRun : ferry::Error {
  explicit StopRun(const std::string& message, Awaits waiting_for = Awaits::time)
      : ferry::Error(Kind::refused, message), awaits(waiting_for) {}
  Awaits awaits;
};

// The destination refuses the run itself, not one article: its credentials were refused, or
// its permission to publish withdrawn, so that no further article can go. Nothing more is sent or
// recorded: the batch passes it on, out of its run, and the front end ends the run with the
// message on one line and exit status 1. The article in hand keeps what the ledger already says
// of it.
struct RunRefused : ferry::Error {
  explicit RunRefused(const std::string& message) : ferry::Error(Kind::refused, message) {}
};

// When a destination can look up what it holds, so that nothing is published twice.
enum class Lookup {
  never,    // it cannot: a pending article is held until the user says (--retry-pending)
  pending,  // for an article an earlier run left pending, before anything is sent for it
  always,   // for every article, before anything is sent for it
};

// The destination's words on the progress lines and in the summary.
struct Words {
  std::string done = "published";                      // "published as …", and in the summary
  std::string already = "skipped: already published";  // an article an earlier run did
  std::string would = "would migrate";                 // a dry run's line for one article
  std::string would_be = "would be migrated";          // a dry run's progress line
  std::string dry_run = "dry run, nothing posted: ";   // before a dry run's summary
  // Where the user looks to tell whether a pending article made it.
  std::string check = "check the destination";
  // The media stage's failure when a medium was stored without a reference, before its name.
  std::string no_reference = "the destination kept no reference for";
};

// What a destination is, for the pipeline to obey.
struct Traits {
  // The media stage hands over each video block's file as well as its preview, and keeps a
  // block that has no preview. Otherwise a video stands by its preview alone.
  bool stores_video_files = false;
  // For a destination that does not store the video files: the name the preview of a video
  // staged as `video_name` is staged and handed over under (a safe name, media_scan.hpp), so
  // that it is named after the video (gif_preview_name gives "clip.gif" for "clip.mp4"). Empty:
  // the preview is staged under its own address's name (local_name), as for one that stores them.
  std::function<std::string(std::string_view video_name)> preview_name;
  // Any medium that cannot be fetched stays at its address (listed among the kept media)
  // instead of failing the article.
  bool keeps_unfetchable_media = false;
  // The outcomes the destination can give besides published: refused, and unconfirmed (which
  // leaves the article pending). The summary counts the refused where there can be any, and the
  // pending always (0 where none can be), so that every summary ends alike. A destination that
  // cannot leave an article pending has a failure while publishing fail the article.
  bool can_refuse = true;
  bool can_leave_pending = true;
  Lookup lookup = Lookup::never;
  Words words;
};

class Destination {
 public:
  virtual ~Destination() = default;

  virtual const Traits& traits() const = 0;

  // `article` has been read: a destination warns or fails here, before anything of it is sent.
  virtual void check(const Article& /*article*/) {}

  // The time of posting of `article` as a dry run's line shows it.
  virtual std::string time_shown(const Article& article) const = 0;

  // For a destination that looks up (Traits::lookup), what it already holds of `article`:
  // published (with its address) when it is there, unconfirmed (with the destination's words
  // for it) when it cannot tell which of several it is, nothing when it is not there.
  // `pending_since` is the time an earlier run recorded the article as started, if any.
  virtual std::optional<Publication> find_existing(const Article& /*article*/,
                                                   std::optional<long long> /*pending_since*/) {
    return std::nullopt;
  }

  // What the summary line adds at its end for this destination (", 2 uploads left unattached").
  virtual std::string summary_note() const { return {}; }

  // `article` is about to go through the stages.
  virtual void begin_article(const Article& /*article*/) {}

  // Stores `medium` and returns what the body is to hold in its place; nothing when the
  // destination kept no reference, which fails the media stage (words.no_reference). A medium
  // that cannot be stored fails.
  virtual std::optional<std::string> store_medium(const StagedMedium& medium) = 0;

  // Publishes `article` at its original time of posting, with its media as `media` says: each
  // stored medium in place of its markup, each kept one left as it is. Prints the destination's
  // own transcript lines.
  virtual Publication publish(const Article& article, const MediaPlan& plan,
                              const PlacedMedia& media) = 0;
};

}  // namespace ferry::pipeline
