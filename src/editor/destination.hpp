#pragma once
// The blog's editor session as the pipeline's destination: each medium is uploaded as the
// editor uploads an image (attach.json) and its markup becomes the editor's image reference
// (pipeline's place_references); a video stands by its preview, named after the video as a GIF
// (pipeline's gif_preview_name), as the Open API names it; the article becomes a post
// (post.json) dated with its original time of posting, sent at most once, then read back from
// the post list to see which date the blog gave it. A pending article is looked up in the post
// list by its title before anything is sent for it.
//
// The run stops (pipeline::StopRun) when the blog's daily limit is reached, when the editor asks
// for a captcha, and when the session has ended; a 4xx reply with the blog's message refuses
// the article.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "editor/category_map.hpp"
#include "editor/posting.hpp"
#include "editor/session.hpp"
#include "pipeline/destination.hpp"
#include "settings/board_categories.hpp"
#include "settings/context.hpp"

namespace ferry::editor {

// The visibility setting of info.conf (0, 1 or 3: private, protected, public) as the editor
// sends it. Anything else is a programming fault: the settings were checked when loaded.
Visibility visibility_of(const std::string& setting);

// `seconds` since the Unix epoch as the post list writes a date: "YYYY-MM-DD HH:MM", Korean
// time.
std::string listed_minute(long long seconds);

class EditorDestination : public pipeline::Destination {
 public:
  // `site` as site_of gives it; `cookies` the session's (registered as secrets by the caller).
  EditorDestination(const settings::Context& context, std::string site,
                    std::vector<Cookie> cookies);

  // Posts the articles of each board `categories` names in that category, found in the blog's
  // category tree (read now, category_ids); the other boards' in the category setting's. Fails,
  // having sent nothing, when the blog lacks a category the file names.
  void use_categories(const settings::BoardCategories& categories);

  const pipeline::Traits& traits() const override { return traits_; }
  // As the post list shows it: "2019-07-14 09:30" (Korean time).
  std::string time_shown(const pipeline::Article& article) const override;
  // The post list searched by the title: one post of that title dated with the article's time
  // (or, where the blog dated it otherwise, made since `pending_since`'s minute) is the
  // article; several that cannot be told apart leave it unconfirmed.
  std::optional<pipeline::Publication> find_existing(
      const pipeline::Article& article, std::optional<long long> pending_since) override;
  // Asks the editor page whether a captcha is wanted (a stop when it is).
  void begin_article(const pipeline::Article& article) override;
  std::optional<std::string> store_medium(const pipeline::StagedMedium& medium) override;
  pipeline::Publication publish(const pipeline::Article& article, const pipeline::MediaPlan& plan,
                                const pipeline::PlacedMedia& media) override;

 private:
  // The posts of the list titled `title` exactly (every page of the search).
  std::vector<ListedPost> posts_titled(const std::string& title);
  std::string address_of(const ListedPost& post) const;
  // The kage text of each stored image, once each, in the order stored: the post's attachments.
  std::vector<std::string> attachments_of(const pipeline::PlacedMedia& media) const;
  // What the post list shows of the post `reply` names, as a note when its date is not
  // `expected`; empty when it is.
  std::string date_note(const PostReply& reply, const pipeline::Article& article);

  const settings::Context& context_;
  EditorSession session_;
  Visibility visibility_;
  long long category_ = 0;
  CategoryIds board_categories_;  // by board, from --categories
  pipeline::Traits traits_;
  // The kage text of each image reference store_medium gave back, by the reference.
  std::map<std::string, std::string> kage_of_;
};

}  // namespace ferry::editor
