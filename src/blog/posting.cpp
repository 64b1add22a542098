/*
 * Sends posts and attachments to the blog through the context's HTTP client and turns each reply
 * into a result. publish_post sends the write form at most once and reports the status and the
 * post's address. upload_attachment streams a file to the attach call and pulls the replacer out
 * of the reply. Both leave reading the JSON to replies.hpp and print one outcome line each.
 */
#include "blog/posting.hpp"

#include <nlohmann/json.hpp>

#include "blog/endpoints.hpp"
#include "blog/replies.hpp"
#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::blog {

PostReply publish_post(const settings::Context& context, const std::string& title,
                       const std::string& content, double timestamp) {
  console::line(console::kPostingToTheBlog);
  // Never resent by the HTTP layer: a second copy of the request would be a second post.
  http::Response reply = context.http().post_form(
      write_address(context.blog_origin()),
      write_fields(context.settings(), title, content, timestamp), context.headers(),
      http::Call{.credentialed = true, .at_most_once = true});
  // Starts with the status and no address; only a 200 reply can fill in the address below.
  PostReply outcome{reply.status, std::nullopt};
  if (reply.status == 200) {
    console::line(console::moved(title));
    // post_url_of answers nothing for a body that is not JSON or lacks "tistory" → "url", so a 200
    // can still come back without an address.
    outcome.post_url = post_url_of(reply.text());
  } else if (reply.status == 406) {
    // Only a 406 body is required to be JSON; the description names the status so that a read
    // failure can be placed.
    nlohmann::json document =
        json::read(reply.text(), "the blog's refusal of the post (status 406)");
    if (document.is_discarded()) {
      throw Error(Kind::refused,
                  "the blog refused the post (status 406) with a reply that is not JSON");
    }
    // The refusal is printed re-serialised on one line, and the call still returns normally with
    // status 406.
    console::line(json::dump(document));
  } else {
    // Any other status prints just its number; the body is not looked at.
    console::line(std::to_string(reply.status));
  }
  return outcome;
}

std::optional<std::string> upload_attachment(const settings::Context& context,
                                             const std::filesystem::path& filepath) {
  // The file is opened before the request is built, so a file that cannot be opened fails with
  // nothing sent.
  sys::File file = sys::open_for_upload(filepath);
  http::Response reply = context.http().post_file(
      attach_address(context.blog_origin()), attach_query(context.settings()),
      http::FilePart{"uploadedfile", filepath.filename().string(), file.get()}, {},
      http::Call{.credentialed = true});
  // Closes the file as soon as the upload finishes, so it is not held open while the reply is read
  // or while an error is thrown.
  file.reset();

  // The status is not checked: a JSON body is read whatever the status is, and the status only
  // appears in the description.
  nlohmann::json document =
      json::read(reply.text(), "the attachment reply for '" + filepath.filename().string() +
                                   "' (status " + std::to_string(reply.status) + ")");
  if (document.is_discarded()) {
    throw Error(Kind::reply, "the attachment reply for '" + filepath.filename().string() +
                                 "' is not JSON (status " + std::to_string(reply.status) + ")");
  }
  std::optional<std::string> replacer = replacer_of(document);
  console::line(replacer ? *replacer : json::dump(document));
  return replacer;
}

}  // namespace ferry::blog
