#include "app/startup.hpp"

#include "blog/endpoints.hpp"
#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/sys/browser.hpp"

namespace ferry::app {

void run_startup(const settings::Context& context) {
  const settings::Settings& s = context.settings();
  const std::string& origin = context.blog_origin();
  if (s.code.empty()) {
    (void)sys::open_in_browser(blog::authorize_address(origin, s));  // its outcome changes nothing
    console::line(console::kCopyTheCode);
  }
  if (s.access_token.empty()) {
    http::Response reply = context.http().get(blog::token_address(origin, s));
    // The reply is shown unredacted, its control characters escaped, for the user to copy the
    // token from.
    console::unredacted_body(reply.text());
  }
}

}  // namespace ferry::app
