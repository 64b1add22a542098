// A WordPress site's replies as ferry reads them: the index, the user, a medium, a post, a list
// of posts, a category, a list of categories, an error body, what a failed reply said; and the
// Link header that announces the API. Each reader either yields its value or fails with a
// ferry::Error of kind reply; nothing else may happen. What a site said is one line, clipped;
// an upload's Content-Disposition keeps its name inside its quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "wordpress/replies.hpp"
#include "wordpress/rest.hpp"

namespace {

template <typename Read>
void read_or_refuse(Read read) {
  try {
    read();
  } catch (const ferry::Error& e) {
    if (e.kind() != ferry::Kind::reply) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace ferry::wordpress;
  (void)read_index(text);
  (void)read_error(text);
  read_or_refuse([&] { (void)read_user(text); });
  read_or_refuse([&] { (void)read_medium(text); });
  read_or_refuse([&] { (void)read_post(text); });
  read_or_refuse([&] { (void)read_posts(text); });
  read_or_refuse([&] { (void)read_category(text); });
  read_or_refuse([&] { (void)read_categories(text); });
  (void)decode_name(text);

  const std::string said = site_said(text);
  if (said.find('\n') != std::string::npos || said.find('\r') != std::string::npos ||
      said.size() > 300 + std::string_view("…").size()) {
    std::abort();
  }
  const std::string disposition = content_disposition(text);
  const std::string_view name = std::string_view(disposition).substr(22);  // after filename="
  if (name.find('"') != name.size() - 1 || name.find_first_of("\r\n;\\") != std::string::npos) {
    std::abort();
  }

  (void)announced_root({{"Link", text}}, "https://h/blog/");
  (void)route_address(text, "wp/v2/posts", {{"slug", "a"}});
  (void)may_carry_password(text);
  return 0;
}
