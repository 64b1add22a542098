/*
 * Registers the blog service's Open API routes on the shared server: token exchange, blog info,
 * post list, categories, post writing and file attachment. The API routes compare the access token
 * given at construction and answer in one JSON envelope. The token exchange instead wants a
 * non-empty `code`. Write and attach append to posts_ and attachments_ under mutex_, which posts()
 * and attachments() copy out. Each override_* setter stores a Reply that its route sends in place
 * of its normal work until it is reset with nullopt.
 */
#include "support/blog_service.hpp"

#include <nlohmann/json.hpp>

namespace ferry::testing {
namespace {

using nlohmann::json;

// Returns the value of the first pair named `name`, or an empty string when there is none, so a
// missing field and an empty one look alike to callers.
std::string field(const Pairs& form, const std::string& name) {
  for (const auto& [k, v] : form) {
    if (k == name) return v;
  }
  return {};
}

// Serializes `body` compactly with the given status; the content type is always JSON in UTF-8.
void send(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json;charset=UTF-8");
}

// Sends an override reply exactly as stored, taking status, body and content type from it.
void send(httplib::Response& res, const BlogService::Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type.c_str());
}

// The error envelope that API routes return with HTTP 401 when the access token does not match;
// its inner status is the string "401", not a number.
json unauthorized() {
  return {
      {"tistory", {{"status", "401"}, {"error_message", "유효하지 않은 access_token 입니다."}}}};
}

}  // namespace

// Static so that an expected marker can be computed without a server: n = 2 and "a.png" give a
// marker naming stand2/a.png with fixed 640 by 480 origin sizes, the same text the attach route
// returns for the second upload of a.png.
std::string BlogService::replacer_for(int n, const std::string& file_name) {
  return "[##_Image|kage@stand" + std::to_string(n) + "/" + file_name +
         "|alignCenter|data-origin-width=\"640\" data-origin-height=\"480\"||_##]";
}

BlogService::BlogService(StandIn& server, std::string access_token)
    : server_(server), access_token_(std::move(access_token)) {
  // An override set with override_token wins even when no code is sent; otherwise a missing or
  // empty code gets 400, and any non-empty code gets the configured token as a plain-text form
  // body.
  server_.on("GET", "/oauth/access_token",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex_);
               if (token_) return send(res, *token_);
               if (req.get_param_value("code").empty()) {
                 res.status = 400;
                 res.set_content(
                     "{\"error\":\"invalid_request\",\"error_description\":\"code is required\"}",
                     "application/json");
                 return;
               }
               res.set_content("access_token=" + access_token_, "text/plain;charset=UTF-8");
             });
  server_.on("GET", "/apis/blog/info", [this](const httplib::Request& req, httplib::Response& res) {
    // The token is checked before the override is read, so requests with a wrong token still get
    // 401 while an info override is set.
    if (req.get_param_value("access_token") != access_token_) return send(res, 401, unauthorized());
    {
      // The lock covers only the override read; the default reply below uses no shared state.
      std::lock_guard lock(mutex_);
      if (info_) return send(res, *info_);
    }
    send(res, 200,
         {{"tistory",
           {{"status", "200"},
            {"item",
             {{"id", "writer@example.com"},
              {"userId", "12345"},
              {"blogs", json::array({{{"name", "myblog"},
                                      {"url", "https://myblog.tistory.com"},
                                      {"title", "내 블로그"},
                                      {"default", "Y"}}})}}}}}});
  });
  server_.on("GET", "/apis/post/list", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("access_token") != access_token_) return send(res, 401, unauthorized());
    std::lock_guard lock(mutex_);
    json list = json::array();
    // Post ids are 1-based positions in posts_ and match the postId the write route returned, e.g.
    // the third write is listed with id "3".
    for (size_t i = 0; i < posts_.size(); ++i) {
      list.push_back({{"id", std::to_string(i + 1)},
                      {"title", posts_[i].title},
                      {"postUrl", posts_[i].url},
                      {"visibility", posts_[i].visibility}});
    }
    // The page parameter is echoed back unchanged while every stored post is listed; totalCount is
    // the number of posts, as a string.
    send(res, 200,
         {{"tistory",
           {{"status", "200"},
            {"item",
             {{"url", "https://myblog.tistory.com"},
              {"page", req.get_param_value("page")},
              {"totalCount", std::to_string(posts_.size())},
              {"posts", list}}}}}});
  });
  server_.on(
      "GET", "/apis/category/list", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // Unlike info, the category override is sent before the token check, so it also answers
        // requests without a valid token.
        if (category_) return send(res, *category_);
        if (req.get_param_value("access_token") != access_token_)
          return send(res, 401, unauthorized());
        // The first category's id and entries are strings, while the second category's are
        // numbers.
        send(res, 200,
             {{"tistory",
               {{"status", "200"},
                {"item",
                 {{"url", "myblog"},
                  {"categories",
                   json::array(
                       {{{"id", "403929"}, {"name", "클리앙"}, {"parent", ""}, {"entries", "12"}},
                        {{"id", 403930},
                         {"name", "Photos & Video"},
                         {"parent", "403929"},
                         {"entries", 3}}})}}}}}});
      });
  server_.on(
      "POST", "/apis/post/write", [this](const httplib::Request& req, httplib::Response& res) {
        // The form is decoded before the lock is taken; this route reads its token from the form
        // body, while the other routes read it from the request parameters.
        Pairs form = decode_form(req.body);
        std::lock_guard lock(mutex_);
        // An override answers without recording a post.
        if (write_) return send(res, *write_);
        if (field(form, "access_token") != access_token_) return send(res, 401, unauthorized());
        // Missing form fields become empty strings; url is left empty here and filled just below.
        Post post{field(form, "title"),      field(form, "content"),  field(form, "published"),
                  field(form, "visibility"), field(form, "category"), ""};
        // The address ends in the post's 1-based position: with two posts stored, the new one gets
        // .../3 and postId "3".
        post.url = "https://myblog.tistory.com/" + std::to_string(posts_.size() + 1);
        posts_.push_back(post);
        send(res, 200,
             {{"tistory",
               {{"status", "200"}, {"postId", std::to_string(posts_.size())}, {"url", post.url}}}});
      });
  server_.on(
      "POST", "/apis/post/attach", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        if (attach_) return send(res, *attach_);
        if (req.get_param_value("access_token") != access_token_)
          return send(res, 401, unauthorized());
        // The file must arrive as the multipart part named uploadedfile; otherwise the answer is
        // 400 and nothing is recorded.
        if (!req.has_file("uploadedfile")) {
          return send(res, 400, {{"tistory", {{"status", "400"}, {"error_message", "no file"}}}});
        }
        auto file = req.get_file_value("uploadedfile");
        // n is the 1-based number of this attachment and is shared by the replacer and the
        // returned address, so a first upload of x.jpg names stand1/x.jpg in both.
        int n = static_cast<int>(attachments_.size()) + 1;
        std::string replacer = replacer_for(n, file.filename);
        // Keeps the original file name, the raw bytes and the replacer for attachments().
        attachments_.push_back({file.filename, file.content, replacer});
        send(res, 200,
             {{"tistory",
               {{"status", "200"},
                {"url",
                 "https://blog.kakaocdn.net/dn/stand" + std::to_string(n) + "/" + file.filename},
                {"replacer", replacer}}}});
      });
}

// Returns a copy taken under the lock, so callers can inspect it while handlers keep appending.
std::vector<BlogService::Post> BlogService::posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

std::vector<BlogService::Attachment> BlogService::attachments() const {
  std::lock_guard lock(mutex_);
  return attachments_;
}

// Passing nullopt restores the normal reply; a set reply stays in force for every later request.
void BlogService::override_write(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  write_ = std::move(reply);
}

void BlogService::override_attach(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  attach_ = std::move(reply);
}

void BlogService::override_category(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  category_ = std::move(reply);
}

void BlogService::override_info(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  info_ = std::move(reply);
}

// A token override answers every later token request, whatever its code.
void BlogService::override_token(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  token_ = std::move(reply);
}

}  // namespace ferry::testing
