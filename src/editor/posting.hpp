#pragma once
// The editor session's writing requests, as pure functions: the addresses and bodies of an
// attachment (attach.json), a post (post.json) and a page of the post list (posts.json), the
// readers of their replies, the editor page's needCaptcha flag and the daily limit's refusal.
// No network here. A reply that does not fit fails with a ferry::Error of kind reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferry::editor {

// site + "/manage/post/attach.json": a multipart POST of one part named "file".
std::string attach_address(const std::string& site);
inline constexpr const char* kAttachPart = "file";

// An attachment reply: {"name","url","key","filename","size"}.
struct Attachment {
  std::string name;      // the name the file was sent under
  std::string url;       // its address on the blog's image host, with a signed query
  std::string key;       // may hold slashes
  std::string filename;  // the host's own name for it
  std::uint64_t size = 0;
};
// Fails unless url, key and filename are texts (name and size may be absent).
Attachment read_attachment(std::string_view body);

// "kage@KEY/FILENAME?QUERY", QUERY the url's query with every '&' written "&amp;" (no "?"
// when it has none): the text that stands in the post's body and, the same, in its
// attachments list.
std::string kage_reference(const Attachment& attachment);
// The image as the editor writes it in the body:
// [##_Image|kage@…|CDM|1.3|{"originWidth":W,"originHeight":H,"style":"alignCenter"}_##]
std::string image_markup(const Attachment& attachment, int width, int height);

// site + "/manage/post.json": a POST of a JSON body; it always makes a new post.
std::string post_address(const std::string& site);

// What a post is written with.
enum class Visibility { private_post = 0, protected_post = 15, public_post = 20 };
struct PostFields {
  std::string title;
  std::string content;  // HTML
  Visibility visibility = Visibility::public_post;
  long long category = 0;  // a category's id; 0 for none
  std::string tags;        // comma-separated
  std::vector<std::string> attachments;  // kage_reference of each image in the body
  std::string captcha_answer;            // recaptchaValue; empty without a captcha
  // The post's date in seconds since the Unix epoch; 1 publishes it now, as the editor does.
  long long published = 1;
};
// The body the editor sends, in its order: id "0", visibility, category and published as
// numbers, the attachments list, an empty password and slogan.
std::string post_body(const PostFields& fields);

// A post reply: {"entryUrl": "https://BLOG.tistory.com/ID"} (or …/entry/SLUG).
struct PostReply {
  std::string url;
  std::string id;  // the address's last path segment
};
PostReply read_post_reply(std::string_view body);

// The daily limit's refusal: a 403 whose body holds "하루에" and "최대" (the public-post and the
// all-post limits); its text, trimmed, when it is one.
std::optional<std::string> daily_limit_message(long status, std::string_view body);

// site + "/manage/posts.json?category=-3&page=N&searchKeyword=…&searchType=title&visibility=all"
// (15 posts a page; category -3 is every category; the keyword percent-encoded).
std::string posts_address(const std::string& site, long long page, std::string_view title);

struct ListedPost {
  std::string id;
  std::string title;
  std::string published;   // "YYYY-MM-DD HH:MM", Korean time
  std::string created;     // the same, when the post was made; when given
  std::string visibility;  // "PUBLIC", "PROTECTED", "PRIVATE"
  std::string permalink;   // when given
};
struct PostList {
  std::vector<ListedPost> items;
  long long total = 0;  // totalCount
};
// Fails unless "items" is a list whose entries have an id and a title, and totalCount a number
// (or digits).
PostList read_post_list(std::string_view body);

// The editor page's inline `needCaptcha: true|false` (the key quoted or not); nothing when the
// page holds no such flag.
std::optional<bool> read_need_captcha(std::string_view page);

}  // namespace ferry::editor
