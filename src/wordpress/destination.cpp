/*
 * Publishes articles to a WordPress site through a Site client, one article at a time.
 * `begin_article` clears the per-article upload records. `store_medium` uploads each medium once
 * per article and records it. `publish` then builds the post content from those records, creates
 * the post and attaches the uploads to it. Uploads of articles whose post was never made are
 * carried into `unattached_` for the summary. `guarded` turns a 401 or 403 reply from any site
 * call into a refusal of the whole run.
 */
#include "wordpress/destination.hpp"

#include <chrono>
#include <utility>

#include "pipeline/media_rewrite.hpp"
#include "platform/console/console.hpp"
#include "platform/error.hpp"
#include "platform/html/html.hpp"
#include "platform/image/size.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/text/text.hpp"
#include "wordpress/rest.hpp"

namespace ferry::wordpress {
namespace {

// `posted` is read as seconds since the Unix epoch.
std::chrono::sys_seconds instant(long long posted) {
  return std::chrono::sys_seconds(std::chrono::seconds(posted));
}

}  // namespace

// The slug is the article key in lower case; `find_existing` and `publish` both use it, so a
// lookup finds what an earlier run posted.
std::string slug_of(const pipeline::ArticleId& id) { return text::ascii_lower(id.key); }

WordPressDestination::WordPressDestination(const settings::Context& context,
                                           const std::string& address,
                                           const Credentials& credentials, std::string status,
                                           FeaturedImage featured)
    : status_(std::move(status)),
      featured_(featured),
      site_(std::make_unique<Site>(context.http(), address, credentials)) {
  // Video files are uploaded like images. Media that cannot be fetched are not kept. The site may
  // refuse an article.
  traits_.stores_video_files = true;
  traits_.keeps_unfetchable_media = false;
  traits_.can_refuse = true;
  // Nothing is left pending: the slug is looked up before every article, so that a post whose
  // answer was lost is found by the next run.
  traits_.can_leave_pending = false;
  traits_.lookup = pipeline::Lookup::always;
  traits_.words.check = "check " + site_->address();
  traits_.words.no_reference = "the site gave no address for";
}

// Rethrows every other error unchanged. Only 401 and 403 become a RunRefused, with its message
// passed through `secrets::redact` before it leaves.
template <typename Call>
auto WordPressDestination::guarded(Call call) {
  try {
    return call();
  } catch (const ReplyError& e) {
    if (e.status != 401 && e.status != 403) throw;
    throw pipeline::RunRefused(secrets::redact(
        "the site " + site_->address() + " refuses the application password of \"" +
        site_->user().username + "\" now (" + e.what() +
        "); nothing more is sent; check the password, or run `ferry login wordpress` again"));
  }
}

std::string WordPressDestination::time_shown(const pipeline::Article& article) const {
  return gmt_text(instant(article.posted)) + " UTC";
}

std::optional<pipeline::Publication> WordPressDestination::find_existing(
    const pipeline::Article& article, std::optional<long long> /*pending_since*/) {
  // The site is asked for a post with this article's slug before anything is sent.
  std::optional<Post> found = guarded([&] { return site_->find_post(slug_of(article.id)); });
  if (!found) return std::nullopt;
  // Reported as published with status code 0, the found post's link, and a note saying nothing was
  // sent.
  return pipeline::Publication{
      pipeline::PublishState::published, 0, found->link, "",
      "already on the site as " + found->slug + " (" + found->status + "), nothing sent"};
}

std::string WordPressDestination::summary_note() const {
  // Uploads of earlier failed articles plus those of the current article still without a post.
  const std::size_t left = unattached_ + article_uploads_;
  if (left == 0) return {};
  return ", " + std::to_string(left) + (left == 1 ? " upload" : " uploads") +
         " of failed articles left unattached";
}

void WordPressDestination::begin_article(const pipeline::Article& /*article*/) {
  // Uploads not cleared by a successful `publish` belonged to an article that failed, so they move
  // into the unattached count.
  unattached_ += article_uploads_;
  article_uploads_ = 0;
  uploaded_.clear();
  upload_order_.clear();
}

std::optional<std::string> WordPressDestination::store_medium(
    const pipeline::StagedMedium& medium) {
  // A medium already uploaded for this article under the same address is not sent again; its
  // recorded address is returned.
  if (auto it = uploaded_.find(medium.address); it != uploaded_.end()) return it->second.address;
  Medium uploaded = guarded(
      [&] { return site_->upload_medium(medium.file, medium.name, media_type(medium.name)); });
  ++article_uploads_;
  // Anything but a video is treated as an image.
  Upload upload{uploaded.id, uploaded.source_url, medium.kind != pipeline::MediumKind::video,
                uploaded.width, uploaded.height};
  // When the site reports no usable size for an image, its size is read from the staged file. If
  // that fails too, the site's values stay.
  if (upload.image && (upload.width <= 0 || upload.height <= 0)) {
    if (std::optional<image::Size> size = image::size_of(medium.file)) {
      upload.width = size->width;
      upload.height = size->height;
    }
  }
  uploaded_.emplace(medium.address, upload);
  // Keeps upload order for `attach_uploads`, which attaches them to the post in this order.
  upload_order_.push_back(uploaded.id);
  return uploaded.source_url;
}

// Returns the first planned image, in plan order, that was uploaded as an image. A video never
// becomes the featured medium.
std::optional<long> WordPressDestination::featured_of(const pipeline::MediaPlan& plan) const {
  if (featured_ == FeaturedImage::none) return std::nullopt;
  for (const pipeline::PlannedImage& image : plan.images) {
    for (const std::string& source : image.sources) {
      if (auto it = uploaded_.find(source); it != uploaded_.end() && it->second.image) {
        return it->second.id;
      }
    }
  }
  return std::nullopt;
}

// Stops at the first failure and reports the rest as unattached. Example: 5 uploads failing at
// index 2 give "3 of 5 uploads left unattached (...)". An empty result means all were attached.
std::string WordPressDestination::attach_uploads(long post) {
  for (std::size_t i = 0; i < upload_order_.size(); ++i) {
    try {
      site_->attach_medium(upload_order_[i], post);
    } catch (const Error& e) {
      const std::size_t left = upload_order_.size() - i;
      return std::to_string(left) + " of " + std::to_string(upload_order_.size()) +
             (upload_order_.size() == 1 ? " upload" : " uploads") + " left unattached (" +
             e.what() + ")";
    }
  }
  return {};
}

// Caches each board's category id. The category is looked up under the board's mapped name, or
// under the board itself when it has no mapping.
long WordPressDestination::category_of(const std::string& board) {
  if (auto it = categories_.find(board); it != categories_.end()) return it->second;
  const settings::BoardCategory* mapped = board_categories_.find(board);
  const std::string& name = mapped != nullptr ? mapped->name : board;
  const long id = guarded([&] { return site_->category(name).id; });
  categories_.emplace(board, id);
  return id;
}

pipeline::Publication WordPressDestination::publish(const pipeline::Article& article,
                                                    const pipeline::MediaPlan& plan,
                                                    const pipeline::PlacedMedia& media) {
  console::line("Posting the article to " + site_->address());
  html::Document document = html::Document::parse(article.body);
  const pipeline::BodyMarkup& markup = *article.markup;
  html::Element root = pipeline::body_root(document, markup);
  Uploads uploads;
  // Only this article's stored media that were uploaded in this run are rewritten to WordPress
  // addresses.
  for (const pipeline::StoredMedium& stored : media.stored) {
    auto it = uploaded_.find(stored.address);
    if (it != uploaded_.end()) uploads.emplace(stored.address, it->second);
  }
  NewPost post;
  post.title = article.title;
  post.content =
      root.outer_html(wordpress_media(std::move(uploads), pipeline::video_previews(plan), markup));
  post.featured_media = featured_of(plan);
  post.status = status_;
  post.date = instant(article.posted);
  post.slug = slug_of(article.id);
  // A post from an article with no board gets no category.
  if (!article.id.board.empty()) post.categories = {category_of(article.id.board)};
  Post made;
  // A 401 or 403 has already become a RunRefused inside `guarded` and passes through. Another
  // refusal becomes a refused publication with the site's words. Any other error propagates.
  try {
    made = guarded([&] { return site_->create_post(post); });
  } catch (const ReplyError& e) {
    if (e.kind() != Kind::refused) throw;
    return {pipeline::PublishState::refused, e.status, std::nullopt, e.what()};
  }
  article_uploads_ = 0;  // they belong to a post now
  pipeline::Publication publication{pipeline::PublishState::published, 201, made.link, ""};
  // A post the site kept in a state other than "publish" is still published, with that state
  // noted.
  if (made.status != "publish") publication.note = "kept as " + made.status;
  // The post exists: whatever happens now, the article is published and is not posted again.
  if (std::string left = attach_uploads(made.id); !left.empty()) {
    publication.note += (publication.note.empty() ? "" : "; ") + left;
  }
  return publication;
}

}  // namespace ferry::wordpress
