/*
 * Posts articles to the blog through its editor session. To find a post already made, it searches
 * the post list by title and compares listed minutes. Each staged medium is uploaded as an
 * attachment, and its body reference is mapped to the attachment's own reference. The post carries
 * those references, the visibility and the board's category. A session that ends becomes a stop of
 * the run, and each reply status is sorted into published, unconfirmed or refused. begin_article
 * clears the per-article attachment map, so it must come before that article's store_medium calls;
 * publish then reads the map.
 */
#include "editor/destination.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "pipeline/media_scan.hpp"
#include "pipeline/replacements.hpp"
#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/image/size.hpp"
#include "platform/json/json.hpp"
#include "platform/sys/clock.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/one_line.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::editor {
namespace {

// The post list's page size, and how many pages of one title's search are read at most.
constexpr long long kListPageSize = 15;
// At most 20 pages of 15, so one title's search sees up to 300 listed posts.
constexpr long long kMaxListPages = 20;

// An image's size in pixels, as the editor's image reference holds it.
struct Pixels {
  int width = 0;
  int height = 0;
};

// The size of the image in `file`; 0 by 0 when it cannot be told.
Pixels pixels_of(const std::filesystem::path& file) {
  // A size that cannot be read is sent as 0 by 0 instead of failing the upload.
  if (std::optional<image::Size> size = image::size_of(file)) return {size->width, size->height};
  return {};
}

// Runs `step` with an ended session turned into a stop of the run.
template <typename Step>
auto session_step(Step step) {
  try {
    return step();
  } catch (const SessionEnded& ended) {
    // An ended session is not one article's failure: the whole run stops, awaiting the member.
    throw pipeline::StopRun(ended.what(), pipeline::Awaits::member);
  }
}

// How much of the blog's own words a line quotes, in bytes: a reply may say anything, at any
// length.
constexpr std::size_t kMaxSaid = 300;

// The blog's own message in a JSON reply ("message", "error" or "msg"), if it gives one: on one
// line, clipped to kMaxSaid bytes at a character's boundary.
std::optional<std::string> blog_message(const std::string& body) {
  const std::optional<nlohmann::json> parsed = json::read(body);
  // A reply that is not a JSON object gives nothing, so the caller words its message from the
  // status alone.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& reply = *parsed;
  // The keys are tried in this order; a missing, non-string or blank value moves on to the next.
  for (const char* key : {"message", "error", "msg"}) {
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) continue;
    const std::string said = text::clipped(
        text::one_line(text::trim_unicode_space(it->get_ref<const std::string&>())), kMaxSaid);
    if (!said.empty()) return said;
  }
  return std::nullopt;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

Visibility visibility_of(const std::string& setting) {
  if (setting == "0") return Visibility::private_post;
  if (setting == "1") return Visibility::protected_post;
  if (setting == "3") return Visibility::public_post;
  // Any other setting should have been refused when the settings were loaded, so reaching here is
  // a program error, not a user's.
  throw std::logic_error("visibility '" + setting + "' was not checked when loaded");
}

std::string listed_minute(long long seconds) {
  const std::string rfc3339 = sys::seoul_rfc3339(seconds);  // 2019-07-14T09:30:00+09:00
  // Characters 0 to 9 are the date and 11 to 15 the hours and minutes, so the 'T', the seconds and
  // the offset drop out. This is the form the post list's minutes are compared in.
  return rfc3339.substr(0, 10) + " " + rfc3339.substr(11, 5);
}

EditorDestination::EditorDestination(const settings::Context& context, std::string site,
                                     std::vector<Cookie> cookies)
    : context_(context),
      session_(context.http(), context.settings().agent, std::move(site), std::move(cookies)),
      visibility_(visibility_of(context.settings().visibility)) {
  const std::string& category = context.settings().category;
  // An empty setting means 0. A non-empty one goes through stoll, which throws on text that is not
  // a number.
  category_ = category.empty() ? 0 : std::stoll(category);
  traits_.preview_name = pipeline::gif_preview_name;
  traits_.lookup = pipeline::Lookup::pending;
  traits_.can_refuse = true;
  traits_.can_leave_pending = true;
  traits_.words.check = "check the blog";
  traits_.words.no_reference = "the blog gave no image reference for";
}

void EditorDestination::use_categories(const settings::BoardCategories& categories) {
  // The tree is fetched when this is called, and every board is resolved at once, so a missing
  // name fails before any post is sent.
  board_categories_ = category_ids(categories, session_.categories());
}

std::string EditorDestination::time_shown(const pipeline::Article& article) const {
  return listed_minute(article.posted);
}

std::vector<ListedPost> EditorDestination::posts_titled(const std::string& title) {
  std::vector<ListedPost> titled;
  // Pages start at 1. The search stops on an empty page, once page × 15 reaches the total, or
  // after 20 pages. With a total of 31, pages 1, 2 and 3 are read, since 45 ≥ 31.
  for (long long page = 1; page <= kMaxListPages; ++page) {
    PostList list = session_step([&] { return session_.post_list(page, title); });
    for (ListedPost& post : list.items) {
      // Only posts whose title equals the article's exactly are kept, whatever the search
      // returned.
      if (post.title == title) titled.push_back(std::move(post));
    }
    if (list.items.empty() || page * kListPageSize >= list.total) break;
  }
  return titled;
}

std::string EditorDestination::address_of(const ListedPost& post) const {
  // Without a permalink the address is built from the site and the post id.
  return post.permalink.empty() ? session_.site() + "/" + post.id : post.permalink;
}

std::optional<pipeline::Publication> EditorDestination::find_existing(
    const pipeline::Article& article, std::optional<long long> pending_since) {
  const std::vector<ListedPost> titled = posts_titled(article.title);
  const std::string minute = listed_minute(article.posted);
  std::vector<const ListedPost*> dated, since;
  for (const ListedPost& post : titled) {
    // A post listed at the article's own minute matches by date. Otherwise, when the article was
    // left pending at some time, a post created at or after that minute also counts; the minutes
    // are compared as text.
    if (post.published == minute) {
      dated.push_back(&post);
    } else if (pending_since && !post.created.empty() &&
               post.created >= listed_minute(*pending_since)) {
      since.push_back(&post);
    }
  }
  // Date matches win; posts matched by creation time are used only when no post has the date.
  const std::vector<const ListedPost*>& found = dated.empty() ? since : dated;
  if (found.empty()) return std::nullopt;
  pipeline::Publication publication;
  publication.status = 200;
  // A single candidate is taken as the post. When it matched only by creation time, a note gives
  // both minutes.
  if (found.size() == 1) {
    publication.state = pipeline::PublishState::published;
    publication.address = address_of(*found.front());
    if (dated.empty()) {
      publication.note =
          "the blog dates it " + found.front()->published + " (Korean time), not " + minute;
    }
    return publication;
  }
  // Several candidates cannot be told apart, so the state is unconfirmed, and each address is
  // listed with its date.
  publication.state = pipeline::PublishState::unconfirmed;
  std::string names;
  for (const ListedPost* post : found) {
    names += (names.empty() ? "" : ", ") + address_of(*post) + " (" + post->published + ")";
  }
  publication.said = "the blog holds " + std::to_string(found.size()) + " posts titled " +
                     quoted(article.title) + " that could be it: " + names;
  return publication;
}

void EditorDestination::begin_article(const pipeline::Article& /*article*/) {
  // The attachment map belongs to one article: store_medium fills it and publish reads it, so it
  // is cleared here first.
  kage_of_.clear();
  // An unknown captcha state (nothing) is taken as no captcha.
  if (session_step([&] { return session_.need_captcha(); }).value_or(false)) {
    throw pipeline::StopRun(
        "the blog asks for a captcha before the next post: answer it in the "
        "browser at " +
            session_.site() + "/manage/newpost/?type=post, then run ferry again",
        pipeline::Awaits::member);
  }
}

std::optional<std::string> EditorDestination::store_medium(const pipeline::StagedMedium& medium) {
  sys::File file = sys::open_for_upload(medium.file);
  const std::string name = medium.file.filename().string();
  http::Response reply = session_step([&] { return session_.attach(file.get(), name); });
  // The file is closed as soon as the upload returns, before the reply is examined.
  file.reset();
  const std::string what = "POST " + attach_address(session_.site()) + " for '" + name + "'";
  if (reply.status != 200) {
    std::optional<std::string> said = blog_message(reply.text());
    throw Error(Kind::reply, what + " answered with status " + std::to_string(reply.status) +
                                 (said ? ": " + *said : ""));
  }
  Attachment attachment;
  try {
    attachment = read_attachment(reply.text());
  } catch (const Error& e) {
    // The request is named before the parse error, so the message tells which upload failed.
    throw Error(Kind::reply, what + ": " + e.what());
  }
  const Pixels size = pixels_of(medium.file);
  std::string reference = image_markup(attachment, size.width, size.height);
  // The reference placed in the body is mapped to the attachment's own reference, which publish
  // sends in the post's attachment list.
  kage_of_[reference] = kage_reference(attachment);
  return reference;
}

pipeline::Publication EditorDestination::publish(const pipeline::Article& article,
                                                 const pipeline::MediaPlan& /*plan*/,
                                                 const pipeline::PlacedMedia& media) {
  console::line(console::kParsedNowPosting);
  PostFields fields;
  fields.title = article.title;
  fields.content = pipeline::place_references(article.body, media);
  fields.visibility = visibility_;
  auto mapped = board_categories_.find(article.id.board);
  // A board with its own category uses it; others get the default from settings, which is 0 when
  // unset.
  fields.category = mapped != board_categories_.end() ? mapped->second : category_;
  fields.published = article.posted;
  fields.attachments = attachments_of(media);
  http::Response reply = session_step([&] { return session_.post(post_body(fields)); });
  // The result starts as refused, and each branch below sets its state and words.
  pipeline::Publication publication{pipeline::PublishState::refused, reply.status, std::nullopt,
                                    ""};
  const std::string status = std::to_string(reply.status);
  const std::string body = reply.text();
  // This is checked before the status: a daily limit stops the whole run instead of failing only
  // this article.
  if (std::optional<std::string> limit = daily_limit_message(reply.status, body)) {
    throw pipeline::StopRun("the blog's daily limit of new posts is reached (" + *limit +
                            "): run ferry again after midnight, Korean time");
  }
  if (reply.status == 200) {
    PostReply post;
    try {
      // A 200 whose reply cannot be read may still have made the post, so the state becomes
      // unconfirmed, not refused.
      post = read_post_reply(body);
    } catch (const Error& e) {
      publication.state = pipeline::PublishState::unconfirmed;
      publication.said = "the blog answered status 200 without the post's address (" +
                         std::string(e.what()) + "), so the post may exist";
      return publication;
    }
    publication.state = pipeline::PublishState::published;
    publication.address = post.url;
    // date_note looks the new post up in the list to check the date the blog gave it.
    publication.note = date_note(post, article);
    return publication;
  }
  std::optional<std::string> said = blog_message(body);
  // A 4xx carrying the blog's own words is a refusal that quotes them; a 4xx without words falls
  // to the last branch.
  if (reply.status >= 400 && reply.status < 500 && said) {
    publication.said = "refused by the blog (status " + status + ": " + *said + ")";
  } else if (reply.status >= 200 && reply.status < 300) {
    publication.state = pipeline::PublishState::unconfirmed;
    publication.said =
        "the blog answered status " + status + " instead of 200, so the post may exist";
  } else if (reply.status >= 500) {
    publication.state = pipeline::PublishState::unconfirmed;
    publication.said = "the blog answered status " + status + ", so the post may exist";
  } else {
    publication.said = "refused by the blog (status " + status + ")";
  }
  return publication;
}

std::vector<std::string> EditorDestination::attachments_of(
    const pipeline::PlacedMedia& media) const {
  std::vector<std::string> attachments;
  for (const pipeline::StoredMedium& medium : media.stored) {
    auto kage = kage_of_.find(medium.reference);
    // Media whose reference was not uploaded in this article have no entry and add nothing.
    if (kage == kage_of_.end()) continue;
    // Several stored media may share one attachment, so each attachment is listed once, in the
    // order first met.
    if (std::find(attachments.begin(), attachments.end(), kage->second) == attachments.end()) {
      attachments.push_back(kage->second);
    }
  }
  return attachments;
}

std::string EditorDestination::date_note(const PostReply& reply, const pipeline::Article& article) {
  const std::string expected = listed_minute(article.posted);
  try {
    const std::vector<ListedPost> titled = posts_titled(article.title);
    for (const ListedPost& post : titled) {
      // The new post is recognised by the id or by the address the reply gave.
      if (post.id != reply.id && post.permalink != reply.url) continue;
      // An empty note means the blog's date is the one expected.
      if (post.published == expected) return {};
      return "the blog dates it " + post.published + " (Korean time), not " + expected;
    }
    return "the post list does not show it, so its date is unchecked";
  } catch (const pipeline::StopRun& e) {
    return std::string("its date is unchecked: ") + e.what();
  } catch (const Error& e) {
    return std::string("its date is unchecked: ") + e.what();
  }
}

}  // namespace ferry::editor
