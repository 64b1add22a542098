/*
 * Adapts the blog's Open API to the pipeline's destination steps. check passes the article's
 * converted time to the time-zone check, store_medium uploads a staged file as an attachment, and
 * publish puts the returned replacers into the body, then posts it and turns the reply's status
 * into a publication state. local_reading converts a posting time into the value the API is given.
 * The class holds a reference to the settings context, which must outlive it.
 */
#include "blog/destination.hpp"

#include <optional>
#include <utility>

#include "blog/endpoints.hpp"
#include "blog/posting.hpp"
#include "pipeline/media_scan.hpp"
#include "pipeline/replacements.hpp"
#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/sys/clock.hpp"

namespace ferry::blog {

// The preview name and the words set here are what the pipeline uses in its messages for this
// destination.
ApiDestination::ApiDestination(const settings::Context& context) : context_(context) {
  traits_.preview_name = pipeline::gif_preview_name;
  traits_.words.check = "check the blog";
  traits_.words.no_reference = "the blog gave no replacer for";
}

void ApiDestination::check(const pipeline::Article& article) {
  time_zone_.check(static_cast<long long>(local_reading(article.posted)));
}

std::string ApiDestination::time_shown(const pipeline::Article& article) const {
  return published_text(local_reading(article.posted));
}

std::optional<std::string> ApiDestination::store_medium(const pipeline::StagedMedium& medium) {
  return upload_attachment(context_, medium.file);
}

pipeline::Publication ApiDestination::publish(const pipeline::Article& article,
                                              const pipeline::MediaPlan& /*plan*/,
                                              const pipeline::PlacedMedia& media) {
  console::line(console::kParsedNowPosting);
  // The media plan goes unused; only the placed media's references are substituted into the body.
  std::string body = pipeline::place_references(article.body, media);
  PostReply reply = publish_post(context_, article.title, body, local_reading(article.posted));
  // The publication starts as refused, carrying the reply's status and post address; the status
  // decides below whether that stands.
  pipeline::Publication publication{pipeline::PublishState::refused, reply.status,
                                    std::move(reply.post_url), ""};
  std::string status = std::to_string(reply.status);
  // For example, 200 gives published, 201 gives unconfirmed with a note, and 404 gives refused.
  if (reply.status == 200) {
    publication.state = pipeline::PublishState::published;
  } else if (reply.status >= 200 && reply.status < 300) {
    publication.state = pipeline::PublishState::unconfirmed;
    publication.said =
        "the blog answered status " + status + " instead of 200, so the post may exist";
  } else {
    publication.said = "refused by the blog (status " + status + ")";
  }
  return publication;
}

// The result of the wall-clock conversion is returned as a double in seconds.
double local_reading(long long posted) {
  return static_cast<double>(sys::seoul_wall_clock_as_local(posted));
}

}  // namespace ferry::blog
