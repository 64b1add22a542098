#pragma once
// The blog service's Open API as the stand-in serves it: OAuth token exchange, blog info, post
// list, categories, post writing and attachments, with realistic replies, faults on demand and
// a record of what was posted and attached.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/standin.hpp"

namespace ferry::testing {

class BlogService {
 public:
  struct Post {
    std::string title;
    std::string content;
    std::string published;
    std::string visibility;
    std::string category;
    std::string url;
  };
  struct Attachment {
    std::string file_name;
    std::string bytes;
    std::string replacer;
  };
  // A canned reply that replaces the normal one.
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };

  // Serves the API on `server`, accepting `access_token`.
  explicit BlogService(StandIn& server, std::string access_token = "token-abc");

  std::vector<Post> posts() const;
  std::vector<Attachment> attachments() const;

  // Faults on demand: every later write / attach / category / info reply is `reply` instead
  // (the info reply only to a request with the access token).
  void override_write(std::optional<Reply> reply);
  void override_attach(std::optional<Reply> reply);
  void override_category(std::optional<Reply> reply);
  void override_info(std::optional<Reply> reply);
  void override_token(std::optional<Reply> reply);

  // The replacer the service gives the n-th attachment (1-based) named `file_name`.
  static std::string replacer_for(int n, const std::string& file_name);

 private:
  StandIn& server_;
  std::string access_token_;
  mutable std::mutex mutex_;
  std::vector<Post> posts_;
  std::vector<Attachment> attachments_;
  std::optional<Reply> write_, attach_, category_, info_, token_;
};

}  // namespace ferry::testing
