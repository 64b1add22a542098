/*
 * Carries articles to the blog. A staged file is uploaded as an attachment, and whatever the
 * upload returns becomes its reference. Each medium's markup in the body is replaced by that
 * reference, and the post reply's status decides the publication's state.
 */
#include "pipeline/blog_destination.hpp"

#include <utility>

#include "blog/posting.hpp"
#include "pipeline/replacements.hpp"

namespace ferry::pipeline {

std::optional<std::string> BlogDestination::store_medium(const std::filesystem::path& file,
                                                         MediumKind /*kind*/,
                                                         const std::string& /*address*/) {
  return blog::upload_attachment(context_, file);
}

std::string BlogDestination::publishing_line() const {
  return "파싱완료! 티스토리 포스팅 시작합니다.";
}

std::string BlogDestination::place_media(std::string_view body, std::vector<StoredMedium> media) {
  std::vector<Replacement> replacements;
  replacements.reserve(media.size());
  // The references are moved out of `media`, taken by value, and each medium's markup is the text
  // replaced.
  for (StoredMedium& medium : media) {
    replacements.push_back({medium.markup, std::move(medium.reference)});
  }
  return apply_replacements(body, replacements);
}

Publication BlogDestination::publish(const community::ArticleRecord& article,
                                     const std::string& body) {
  blog::PostReply reply = blog::publish_post(context_, article.title, body, article.timestamp);
  // Starts as refused with the reply's status and post address. For example, 200 gives published,
  // 204 gives unconfirmed, and 403 stays refused.
  Publication publication{PublishState::refused, reply.status, std::move(reply.post_url)};
  if (reply.status == 200) {
    publication.state = PublishState::published;
  } else if (reply.status >= 200 && reply.status < 300) {
    publication.state = PublishState::unconfirmed;
  }
  return publication;
}

}  // namespace ferry::pipeline
