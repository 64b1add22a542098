// The editor session's readers: the /manage page's window.Config, the sign-in page test, the
// category tree, the attachment, post and post-list replies, the captcha flag and the daily
// limit. Each either yields its value or fails with a ferry::Error; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/posting.hpp"
#include "editor/replies.hpp"
#include "platform/error.hpp"

namespace {

template <typename Read>
void reading(Read read) {
  try {
    read();
  } catch (const ferry::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)ferry::editor::is_sign_in_page(text);
  (void)ferry::editor::config_text(text);
  (void)ferry::editor::read_need_captcha(text);
  (void)ferry::editor::daily_limit_message(403, text);
  reading([&] { (void)ferry::editor::read_blog_config(text); });
  reading([&] { (void)ferry::editor::read_category_tree(text); });
  reading([&] {
    const ferry::editor::Attachment attachment = ferry::editor::read_attachment(text);
    (void)ferry::editor::image_markup(attachment, 1, 1);
  });
  reading([&] { (void)ferry::editor::read_post_reply(text); });
  reading([&] { (void)ferry::editor::read_post_list(text); });
  return 0;
}
