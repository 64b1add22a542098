#pragma once
// A WordPress site as the pipeline's destination: each medium (images, video previews and the
// video files themselves) becomes an upload of the site's media library, and the article a post
// whose body (the root of its markup, pipeline/body_markup.hpp) points at the uploads (the parsed
// tree rewritten, pipeline/media_rewrite.hpp), dated with its original time of posting (date_gmt,
// UTC), with the slug its source's key for it gives ("clien-park-18000001") and a category named
// after the board (or the one `migrate --categories` names for it). Before anything is sent for an
// article, its slug is looked up: a post that is there is the article published (nothing is sent
// again), so that a lost reply or a run cut off between the post and its record never makes a
// second post.
//
// The post's media belong to it: once the post is made, each of the article's uploads is
// attached to it, and the first image of the body (of those uploaded) is its featured image
// unless the run says none. The body is written in WordPress's own markup of images and videos
// (markup.hpp). Attaching comes after the post exists: when it fails, the article is published
// all the same (nothing is posted again), and its progress line and its journal line say which
// uploads were left unattached and why.
//
// The credentials are checked (users/me) when the destination is made, before anything else of
// the run. A site that refuses them later (401, 403) refuses the run: pipeline::RunRefused, with
// one line naming the site and the user. Another refusal of a medium (a body too large, a type
// WordPress does not take) fails its article with the site's words; a refused post is the
// article refused.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/destination.hpp"
#include "settings/board_categories.hpp"
#include "settings/context.hpp"
#include "wordpress/markup.hpp"
#include "wordpress/site.hpp"

namespace ferry::wordpress {

// The slug of the article `id`: its source's key for it (ArticleId::key), in lower case.
std::string slug_of(const pipeline::ArticleId& id);

// Which upload is a post's featured image (--featured-image).
enum class FeaturedImage {
  first,  // the first image of the body that was uploaded (none for a body without one)
  none,   // no featured image
};

class WordPressDestination : public pipeline::Destination {
 public:
  // Signs in to the site at `address` (Site's constructor; its refusal passes on). `status` is
  // "publish", "draft" or "private".
  WordPressDestination(const settings::Context& context, const std::string& address,
                       const Credentials& credentials, std::string status = "publish",
                       FeaturedImage featured = FeaturedImage::first);

  const pipeline::Traits& traits() const override { return traits_; }
  // The time of posting as date_gmt holds it: "2019-07-14T00:30:00 UTC".
  std::string time_shown(const pipeline::Article& article) const override;
  // The post of the article's slug, whatever its status: published, at its link.
  std::optional<pipeline::Publication> find_existing(
      const pipeline::Article& article, std::optional<long long> pending_since) override;
  // ", 2 uploads of failed articles left unattached" when there are such.
  std::string summary_note() const override;
  void begin_article(const pipeline::Article& article) override;
  // Uploads the staged file (its type by its name's extension); the upload's address. The same
  // address twice in one article is uploaded once. An image's size is the one WordPress gives,
  // else the staged file's own.
  std::optional<std::string> store_medium(const pipeline::StagedMedium& medium) override;
  // Creates the post, with its featured image, then attaches the article's uploads to it;
  // published at its link (with a note when some upload could not be attached), refused with
  // the site's words when WordPress says no to the post.
  pipeline::Publication publish(const pipeline::Article& article, const pipeline::MediaPlan& plan,
                                const pipeline::PlacedMedia& media) override;

  const Site& site() const { return *site_; }

  // Posts the articles of each board `categories` names in the category of that name (found by
  // name, made when the site has none); the other boards' in the category of the board's name.
  void use_categories(settings::BoardCategories categories) {
    board_categories_ = std::move(categories);
  }

 private:
  // Runs `call`, turning a refusal of the credentials into the end of the run.
  template <typename Call>
  auto guarded(Call call);
  long category_of(const std::string& board);
  // The featured image of the post of a body planned as `plan`, as the run asks.
  std::optional<long> featured_of(const pipeline::MediaPlan& plan) const;
  // Attaches this article's uploads to the post `post`; empty, or what was left unattached
  // and why.
  std::string attach_uploads(long post);

  pipeline::Traits traits_;
  std::string status_;
  FeaturedImage featured_;
  std::unique_ptr<Site> site_;
  std::map<std::string, long> categories_;  // by board
  // The categories --categories names, by board.
  settings::BoardCategories board_categories_;
  Uploads uploaded_;                 // this article's uploads, by address
  std::vector<long> upload_order_;   // their ids, in the order uploaded
  std::size_t article_uploads_ = 0;  // uploads of the article in hand
  std::size_t unattached_ = 0;       // uploads of the articles that were not published
};

}  // namespace ferry::wordpress
