#include "community/article_list.hpp"

#include <re2/re2.h>

#include <utility>

#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/error.hpp"
#include "platform/html/html.hpp"
#include "platform/http/http.hpp"
#include "platform/http/url.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/numbers.hpp"

namespace ferry::community {
namespace {

// The most own-article list pages read: a count beyond it fails before any list page is asked
// for.
constexpr long long kMaxListPages = 10000;

// The form as the login line shows it, the password's value masked.
std::string login_line(const http::Fields& form) {
  std::string line(console::kSignInDetailsOpening);
  for (size_t i = 0; i < form.size(); ++i) {
    const auto& [name, value] = form[i];
    if (i > 0) line += ", ";
    line += "'" + name + "': '" + (name == "userPassword" ? std::string("********") : value) + "'";
  }
  return line + "}";
}

// Every capture of the profile pattern, left to right, without overlap.
std::vector<std::string> profile_captures(const std::string& text) {
  static const RE2 pattern = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return RE2(R"(\:<\/span><span>(.*)<\/span>)", options);
  }();
  std::vector<std::string> captures;
  re2::StringPiece input(text);
  re2::StringPiece groups[2];
  size_t pos = 0;
  while (pos <= text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    captures.emplace_back(groups[1].data(), groups[1].size());
    size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    pos = end > pos ? end : pos + 1;
  }
  return captures;
}

// The page at `address`, parsed; a page that cannot be parsed fails naming `what`.
html::Document parse_page(std::string text, const std::string& what) {
  try {
    return html::Document::parse(std::move(text));
  } catch (const html::ParseError& e) {
    throw Error(e.kind(), what + ": " + e.what());
  }
}

// The start page, with the client's own headers only, gives the CSRF token.
std::string csrf_token(http::Session& session, const std::string& origin) {
  html::Document page =
      parse_page(session.get(origin + "/service").text(), "the community start page");
  auto input = page.first("input", "name", "_csrf");
  if (!input) throw Error(Kind::page, "the community start page has no _csrf input");
  std::optional<std::string> token = input->attribute("value");
  if (!token) throw Error(Kind::page, "the community start page's _csrf input has no value");
  return *token;
}

// Prints the login line and posts the login form.
void sign_in(const settings::Context& context, http::Session& session, const std::string& member_id,
             const std::string& password, const std::string& token) {
  // The password's one copy, made in place in the form, is wiped when the form goes.
  sys::WipedFields form;
  form.fields.reserve(3);
  form.fields.emplace_back("userId", member_id);
  form.fields.emplace_back("userPassword", password);
  form.fields.emplace_back("_csrf", token);
  console::line(login_line(form.fields));
  // Sent at most once: a sign-in is not repeated behind the member's back.
  session.post_form(context.community_origin() + "/service/login", form.fields, context.headers(),
                    http::Call{.credentialed = true, .at_most_once = true});
}

// Prints the member's five profile lines; a profile page showing fewer fails.
void print_profile(const settings::Context& context, http::Session& session,
                   const std::string& member_id) {
  std::string profile =
      session
          .get(context.community_origin() + "/service/popup/userInfo/basic/" + member_id,
               context.headers())
          .text();
  std::vector<std::string> captures = profile_captures(profile);
  for (size_t i = 0; i < 5; ++i) {
    if (i >= captures.size()) {
      throw Error(Kind::page, "the member's profile page shows " + std::to_string(captures.size()) +
                                  " of its five values; is the sign-in refused?");
    }
    console::line(std::string(console::kProfileLabels[i]) + captures[i]);
  }
}

// The number of own-article list pages, as the own-article page counts them.
long long list_page_count(const settings::Context& context, http::Session& session) {
  html::Document page = parse_page(
      session.get(context.community_origin() + "/service/mypage/myArticle", context.headers())
          .text(),
      "the own-article page");
  auto input = page.first("input", "id", "endPagePo");
  if (!input) throw Error(Kind::page, "the own-article page has no endPagePo input");
  std::optional<std::string> value = input->attribute("value");
  if (!value) throw Error(Kind::page, "the own-article page's endPagePo input has no value");
  text::WholeNumber count = text::read_whole_number(*value);
  if (count.fault != text::NumberFault::none) {
    throw Error(Kind::page,
                "the own-article page's page count '" + *value + "' is not a whole number");
  }
  if (count.value > kMaxListPages) {
    throw Error(Kind::page, "the own-article page counts " + std::to_string(count.value) +
                                " list pages, more than the " + std::to_string(kMaxListPages) +
                                " that are read; no list page was asked for");
  }
  return count.value;
}

// Appends the article addresses of list page `po` to `articles`.
void read_list_page(const settings::Context& context, http::Session& session, long long po,
                    std::vector<std::string>& articles) {
  std::string address =
      context.community_origin() +
      "/service/mypage/myArticle?&type=articles&sk=title&sv=&po=" + std::to_string(po);
  html::Document page =
      parse_page(session.get(address, context.headers()).text(), "list page " + std::to_string(po));
  for (const auto& anchor : page.all("a", "class", "list_subject")) {
    std::optional<std::string> href = anchor.attribute("href");
    if (!href) {
      throw Error(Kind::page,
                  "list page " + std::to_string(po) + " has a list_subject link without an href");
    }
    // Resolved against the list page's address, as a browser follows the link.
    std::optional<std::string> article = http::resolve(address, *href);
    const std::string scheme = article ? http::scheme_of(*article) : std::string();
    if (scheme != "http" && scheme != "https") {
      console::warning("list page " + std::to_string(po) + ": skipped the link '" + *href +
                       "', which is not an http or https address");
      continue;
    }
    articles.push_back(*std::move(article));
  }
}

}  // namespace

std::vector<std::string> list_member_articles(const settings::Context& context,
                                              const std::string& member_id,
                                              const std::string& password) {
  http::Session session(context.http());
  std::string token = csrf_token(session, context.community_origin());
  sign_in(context, session, member_id, password, token);
  print_profile(context, session, member_id);
  long long pages = list_page_count(context, session);
  std::vector<std::string> articles;
  for (long long po = 0; po < pages; ++po) read_list_page(context, session, po, articles);
  return articles;
}

}  // namespace ferry::community
