#pragma once
// Putting content on the blog: writing a post, uploading an attachment.

#include <filesystem>
#include <optional>
#include <string>

#include "settings/context.hpp"

namespace ferry::blog {

// What the blog answered to a post.
struct PostReply {
  long status = 0;
  std::optional<std::string> post_url;  // the post's address, when a 200 reply named one
};

// Writes a post and prints its outcome: "티스토리에 포스팅 중입니다..." first, then the title with
// " 이전 성공!" on 200, the reply document on one line on 406, the bare status otherwise. A
// refused post is no failure; a failed request or a 406 reply that is not JSON is.
PostReply publish_post(const settings::Context& context, const std::string& title,
                       const std::string& content, double timestamp);

// Uploads the file at `filepath` as an attachment, streamed from disk under its bare name.
// Prints and returns the replacer; without one, prints the reply document on one line and
// returns nothing. A file that cannot be opened (nothing is sent), a failed request and a reply
// that is not JSON fail. The file is closed again by the time this returns or fails.
std::optional<std::string> upload_attachment(const settings::Context& context,
                                             const std::filesystem::path& filepath);

}  // namespace ferry::blog
