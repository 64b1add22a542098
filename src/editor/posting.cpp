/*
 * Builds the editor's requests and reads its replies. An upload reply becomes an Attachment, whose
 * key and filename form the kage reference that image markup embeds. PostFields become the JSON
 * body of post.json, and the post reply gives the entry's address and its id. The post list's
 * search address and reply, the 403 that signals the daily limit, and the editor page's
 * needCaptcha flag are handled here too. Each reader throws a reply error naming the reply, and
 * the item or key, that it could not read.
 */
#include "editor/posting.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "editor/replies.hpp"
#include "platform/error.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace ferry::editor {
namespace {

using nlohmann::json;

Error reply_error(const std::string& message) { return Error(Kind::reply, message); }

// A discarded parse and a non-object are both refused, so callers can look up keys without
// checking the type again.
json parse_object(std::string_view body, const std::string& what) {
  json reply = ferry::json::read(body, what);
  if (reply.is_discarded()) throw reply_error(what + " is not JSON");
  if (!reply.is_object()) throw reply_error(what + " is not a JSON object");
  return reply;
}

// The key's value is taken as text or a number through text_or_number; when it is absent, the
// error names the key and the reply.
std::string required_text(const json& object, const char* key, const std::string& what) {
  std::optional<std::string> value = text_or_number(object, key);
  if (!value) throw reply_error(what + " has no '" + key + "'");
  return *value;
}

}  // namespace

std::string attach_address(const std::string& site) { return site + "/manage/post/attach.json"; }

Attachment read_attachment(std::string_view body) {
  const std::string what = "the attachment reply";
  const json reply = parse_object(body, what);
  Attachment a;
  // name may be absent and becomes empty; url, key and filename are required.
  a.name = text_or_number(reply, "name").value_or("");
  a.url = required_text(reply, "url", what);
  a.key = required_text(reply, "key", what);
  a.filename = required_text(reply, "filename", what);
  // size is set only when the reply holds an unsigned number; otherwise the Attachment keeps its
  // default.
  if (auto size = reply.find("size"); size != reply.end() && size->is_number_unsigned()) {
    a.size = size->get<std::uint64_t>();
  }
  return a;
}

std::string kage_reference(const Attachment& attachment) {
  std::string reference = "kage@" + attachment.key + "/" + attachment.filename;
  const size_t query = attachment.url.find('?');
  if (query == std::string::npos || query + 1 == attachment.url.size()) return reference;
  reference += '?';
  const size_t end = attachment.url.find('#', query);
  for (char c :
       std::string_view(attachment.url)
           .substr(query + 1, end == std::string::npos ? std::string::npos : end - query - 1)) {
    // Each '&' is written as "&amp;" because the reference sits inside the post's markup.
    reference += c == '&' ? std::string("&amp;") : std::string(1, c);
  }
  return reference;
}

std::string image_markup(const Attachment& attachment, int width, int height) {
  // For 640 by 480 the markup is "[##_Image|" plus the reference, "|CDM|1.3|", then the JSON
  // holding originWidth 640, originHeight 480 and alignCenter, closed by "_##]".
  const json style = {{"originWidth", width}, {"originHeight", height}, {"style", "alignCenter"}};
  return "[##_Image|" + kage_reference(attachment) + "|CDM|1.3|" + ferry::json::dump(style) +
         "_##]";
}

std::string post_address(const std::string& site) { return site + "/manage/post.json"; }

std::string post_body(const PostFields& fields) {
  json body = json::object();
  // id "0" and the fixed empty, zero and null fields go with each post; only title, content,
  // visibility, category, tags, published time, attachments and the captcha answer come from
  // fields.
  body["id"] = "0";
  body["title"] = fields.title;
  body["content"] = fields.content;
  body["slogan"] = "";
  body["visibility"] = static_cast<int>(fields.visibility);
  body["category"] = fields.category;
  body["tag"] = fields.tags;
  body["published"] = fields.published;
  body["password"] = "";
  body["uselessMarginForEntry"] = 1;
  body["cclCommercial"] = 0;
  body["cclDerive"] = 0;
  body["type"] = "post";
  body["attachments"] = fields.attachments;
  body["recaptchaValue"] = fields.captcha_answer;
  body["draftSequence"] = nullptr;
  body["totalWritingTimeMs"] = 0;
  return ferry::json::dump(body);
}

PostReply read_post_reply(std::string_view body) {
  const std::string what = "the post reply";
  const json reply = parse_object(body, what);
  PostReply result;
  result.url = required_text(reply, "entryUrl", what);
  std::string path = result.url;
  if (size_t cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const size_t scheme = path.find("://");
  if (slash == std::string::npos || scheme == std::string::npos || slash < scheme + 3 ||
      path.find('/', scheme + 3) == std::string::npos || slash + 1 >= path.size()) {
    throw reply_error(what + "'s entryUrl '" + result.url + "' names no post");
  }
  result.id = path.substr(slash + 1);
  return result;
}

std::optional<std::string> daily_limit_message(long status, std::string_view body) {
  // Only a 403 whose body holds both phrases counts as the daily limit; any other reply gives
  // nothing here and is left to the caller.
  if (status != 403) return std::nullopt;
  if (body.find("하루에") == std::string_view::npos ||
      body.find("최대") == std::string_view::npos) {
    return std::nullopt;
  }
  // At most 1000 bytes, cut before a UTF-8 character rather than inside one.
  std::size_t end = std::min<std::size_t>(body.size(), 1000);
  // A byte of the form 10xxxxxx continues a character, so the end steps back to that character's
  // first byte; a body within 1000 bytes is kept whole.
  while (end > 0 && end < body.size() && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) {
    --end;
  }
  std::string text(body.substr(0, end));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::string posts_address(const std::string& site, long long page, std::string_view title) {
  // The title is percent-encoded and searched as a title; page counts the search's pages for
  // posts_titled.
  return site + "/manage/posts.json?category=-3&page=" + std::to_string(page) +
         "&searchKeyword=" + text::percent_encode(title) + "&searchType=title&visibility=all";
}

PostList read_post_list(std::string_view body) {
  const std::string what = "the post list";
  const json reply = parse_object(body, what);
  auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) throw reply_error(what + " has no 'items' list");
  PostList list;
  for (const json& item : *items) {
    const std::string where = what + "'s item " + std::to_string(list.items.size() + 1);
    if (!item.is_object()) throw reply_error(where + " is not an object");
    // id and title are required for each item; published, created, visibility and permalink
    // default to empty.
    list.items.push_back({required_text(item, "id", where), required_text(item, "title", where),
                          text_or_number(item, "published").value_or(""),
                          text_or_number(item, "created").value_or(""),
                          text_or_number(item, "visibility").value_or(""),
                          text_or_number(item, "permalink").value_or("")});
  }
  std::optional<std::string> total = text_or_number(reply, "totalCount");
  // totalCount must be 1 to 18 digits, so stoll can neither throw nor overflow.
  if (!total || total->empty() || total->size() > 18 ||
      total->find_first_not_of("0123456789") != std::string::npos) {
    throw reply_error(what + " has no 'totalCount' number");
  }
  list.total = std::stoll(*total);
  return list;
}

std::optional<bool> read_need_captcha(std::string_view page) {
  // Every occurrence is tried in turn; one not followed by a colon, or by a value other than true
  // or false, is skipped.
  for (size_t at = page.find("needCaptcha"); at != std::string_view::npos;
       at = page.find("needCaptcha", at + 1)) {
    // 11 is the length of "needCaptcha"; one closing quote may follow, then blanks, the colon and
    // blanks or line feeds, so "needCaptcha": true gives true.
    size_t i = at + 11;
    if (i < page.size() && (page[i] == '"' || page[i] == '\'')) ++i;
    while (i < page.size() && (page[i] == ' ' || page[i] == '\t')) ++i;
    if (i >= page.size() || page[i] != ':') continue;
    ++i;
    while (i < page.size() && (page[i] == ' ' || page[i] == '\t' || page[i] == '\n')) ++i;
    if (page.substr(i, 4) == "true") return true;
    if (page.substr(i, 5) == "false") return false;
  }
  // Nothing when no occurrence settles the flag either way.
  return std::nullopt;
}

}  // namespace ferry::editor
