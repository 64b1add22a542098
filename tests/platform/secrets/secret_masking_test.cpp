// Secret values kept out of messages: registered values however they are written, the token in
// failures from the wire, and the password in the binary's error line.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/text/text.hpp"
#include "support/community_site.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

using namespace std::chrono_literals;

TEST(Secrets, RegisteredValuesAreMaskedHoweverTheyAreWritten) {
  ForgetSecrets forget;
  secrets::register_secret("");  // ignored: it would match everywhere
  EXPECT_EQ(secrets::redact("nothing to hide"), "nothing to hide");
  secrets::register_secret("ab&c d#e");
  secrets::register_secret("T0k/é+%x");
  secrets::register_secret("ab&c d#e");  // twice is once
  struct Case {
    std::string in, out;
  } cases[] = {
      {"raw ab&c d#e end", "raw *** end"},
      {"GET https://h/p?access_token=ab&c d#e&output=json failed: boom",
       "GET https://h/p?access_token=***&output=json failed: boom"},
      {"https://h/p?x=ab%26c%20d%23e&y=1", "https://h/p?x=***&y=1"},
      {"form body: t=ab%26c+d%23e&u=2", "form body: t=***&u=2"},
      {"lower case: ab%26c%20d%23e / upper: AB", "lower case: *** / upper: AB"},
      {"T0k/é+%x", "***"},
      {"T0k%2F%C3%A9%2B%25x", "***"},
      {"t0k%2f%c3%a9%2b%25x T0k%2f%c3%a9%2b%25x", "t0k%2f%c3%a9%2b%25x ***"},  // case matters
      {"curl: (6) Could not resolve host: T0k/%C3%A9+%x.example",
       "curl: (6) Could not resolve host: ***.example"},
      {"redirects to https://other/?next=ab%26c%2520d (double-encoded is something else)",
       "redirects to https://other/?next=ab%26c%2520d (double-encoded is something else)"},
  };
  for (const Case& c : cases) EXPECT_EQ(secrets::redact(c.in), c.out) << c.in;
}

// A secret of fewer than eight bytes is masked where it stands whole as a value, and nowhere
// else: not inside a word, not as a word of its own in running text.
TEST(Redaction, ShortSecretsAreMaskedOnlyWhereTheyStandWholeAsAValue) {
  ForgetSecrets forget;
  for (const char* secret : {"e", "in", "the", "long-secret"}) secrets::register_secret(secret);
  struct Case {
    std::string in, out;
  } cases[] = {
      // Running text stays whole.
      {"cannot sign in to https://127.0.0.1:8443 as \"member\": the site offers no WordPress "
       "REST API (https://127.0.0.1:8443/wp-json/ is not its index, and its home page links to "
       "none)",
       "cannot sign in to https://127.0.0.1:8443 as \"member\": the site offers no WordPress "
       "REST API (https://127.0.0.1:8443/wp-json/ is not its index, and its home page links to "
       "none)"},
      {"the member's profile page shows 0 of its five values; is the sign-in refused?",
       "the member's profile page shows 0 of its five values; is the sign-in refused?"},
      {"e-mail, e.g. in the end: 'the", "e-mail, e.g. in the end: 'the"},
      {"e=mc2 x=the.example y=inner =e 12:e :in the@ in/e",
       "e=mc2 x=the.example y=inner =e 12:e :in the@ in/e"},
      {"GET x failed: the reply \"a\" the \"b\"; Note: in the end, \"k\": the list",
       "GET x failed: the reply \"a\" the \"b\"; Note: in the end, \"k\": the list"},
      // Values: parameters and fields, raw and percent-encoded.
      {"POST https://h/login?userId=member&pw=e&next=i%6E#the",
       "POST https://h/login?userId=member&pw=***&next=***#the"},
      {"a=e;b=in, c=the) d[]=%65", "a=***;b=***, c=***) d[]=***"},
      // Headers and fields.
      {"X-Pin: the\r\nX-Other: in", "X-Pin: ***\r\nX-Other: ***"},
      {"pin:e, code: in; label: the end", "pin:***, code: ***; label: the end"},
      {"X-Pin: in", "X-Pin: ***"},
      // Quoted values, JSON among them, its quotes escaped too.
      {"the reply {\"password\":\"the\",\"user\":\"in\",\"n\": e}",
       "the reply {\"password\":\"***\",\"user\":\"***\",\"n\": ***}"},
      {"said \"{\\\"p\\\":\\\"e\\\"}\" and 'in'", "said \"{\\\"p\\\":\\\"***\\\"}\" and '***'"},
      {"'a', 'in', 'b' and \"a\" the \"b\"", "'a', '***', 'b' and \"a\" the \"b\""},
      // A URL's user information.
      {"https://member:the@h/p https://e@h/ https://in:x@h/",
       "https://member:***@h/p https://***@h/ https://in:x@h/"},
      // The whole text.
      {"e", "***"},
      {"the", "***"},
      // A long secret, as before: everywhere.
      {"xlong-secrety", "x***y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secrets::redact(c.in), c.out) << c.in;
    EXPECT_EQ(secrets::holds_registered_secret(c.in), c.in != c.out) << c.in;
  }
}

// A one-character secret that is a separator (or the mask's own character) leaves messages
// readable, and is masked where it stands as a value.
TEST(Redaction, AOneCharacterSeparatorSecretLeavesMessagesReadable) {
  const std::string ordinary[] = {
      "GET https://127.0.0.1:8443/wp-json/?a=1&b=2#top failed: status 401: \"Sorry, you are not "
      "allowed\" (it's 50% done, 2+2, a.b-c_d *x* [::1] 12:30 ~ $1 @me)",
      "현재 로그인 정보 : {'userId': 'member', 'userPassword': '********', '_csrf': '5f0c-9a7e'}",
      "the member's profile page shows 0 of its five values; is the sign-in refused?",
  };
  for (const char* secret : {" ", ":", "/", "=", "\"", "'", "&", "%",  ".", "-",
                             "*", "?", "+", "@", ",",  ";", "#", "\\", "_", "~"}) {
    SCOPED_TRACE(std::string("secret: [") + secret + "]");
    ForgetSecrets forget;
    secrets::register_secret(secret);
    for (const std::string& text : ordinary) EXPECT_EQ(secrets::redact(text), text);
    std::string encoded = "%";
    text::append_hex_byte(encoded, static_cast<unsigned char>(*secret));
    const std::string q = "\"";
    struct Case {
      std::string in, out;
    } values[] = {
        {"GET https://h/p?pw=" + encoded + "&x=1", "GET https://h/p?pw=***&x=1"},
        {"{" + q + "pin" + q + ":" + q + secret + q + "}",
         "{" + q + "pin" + q + ":" + q + "***" + q + "}"},
        {std::string(secret), "***"},
    };
    for (const Case& c : values) {
      EXPECT_EQ(secrets::redact(c.in), c.out) << c.in;
      EXPECT_TRUE(secrets::holds_registered_secret(c.in)) << c.in;
    }
  }
}

TEST(Secrets, FailuresFromTheWireMaskTheTokenWhereverItStands) {
  ForgetSecrets forget;
  StandIn server;
  // Eight bytes: a token is masked wherever it stands (a shorter secret only as a value).
  const std::string token = "t&k n#12";
  secrets::register_secret(token);
  server.redirect("GET", "/r", 302, "https://127.0.0.1:1/path/t%26k%20n%2312/x");
  http::Options options = trusting_stand_ins();
  options.connect_timeout = 5s;
  http::Client client(options);
  std::vector<std::string> messages = {
      failure_of<http::Error>([&] {
        client.get("https://127.0.0.1:1/t&k n#12/x?q=" + http::form_encode({{"v", token}}));
      }),
      failure_of<http::Error>(
          [&] { client.get(server.origin() + "/r", {}, http::Call{.credentialed = true}); }),
      failure_of<http::Error>([&] { client.get(server.origin() + "/r"); }),
  };
  // Each message whole ({*}: the time libcurl took): the token masked in the path, in an encoded
  // query value, in the target of a refused redirect and of a followed one.
  const std::string refused =
      "Failed to connect to 127.0.0.1 port 1 after {*} ms: Couldn't connect to server";
  const std::vector<std::string> expected = {
      "network: GET https://127.0.0.1:1/***/x?q=v=*** failed: " + refused,
      "network: GET " + server.origin() +
          "/r failed: the reply redirects to https://127.0.0.1:1/path/***/x in another origin, "
          "and a request that carries credentials follows redirects only within its own",
      "network: GET " + server.origin() + "/r failed: " + refused +
          "; the request had been redirected to https://127.0.0.1:1/path/***/x",
  };
  ASSERT_EQ(messages.size(), expected.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(whole_text_matches(expected[i], messages[i]));
  }
  for (const std::string& what : messages) {
    SCOPED_TRACE(what);
    EXPECT_EQ(what.find("t&k"), std::string::npos);
    EXPECT_EQ(what.find("t%26k"), std::string::npos);
    EXPECT_EQ(what.find("n#1"), std::string::npos);
    EXPECT_EQ(what.find("n%231"), std::string::npos);
    EXPECT_NE(what.find("***"), std::string::npos);
    EXPECT_EQ(what.find('\n'), std::string::npos);
  }
}

TEST(Secrets, ThePasswordIsMaskedInTheBinarysErrors) {
  // The login is redirected to another origin with the password in the address; the one error
  // line holds it neither raw nor encoded.
  StandIn server, other;
  const std::string password = "p w&d#9";
  CommunitySite site(server, "myid", password);
  server.redirect("POST", "/service/login", 307,
                  other.origin() + "/welcome?pw=p%20w%26d%239&again=p+w%26d%239");
  TempDir dir;
  dir.write("info.conf", conf_text(sample_settings()));
  ProcessOptions options;
  options.cwd = dir.path();
  options.input = password + "\n";
  ProcessResult r = run_ferry(
      {"--blog-origin", server.origin(), "--community-origin", server.origin(), "--ca-file",
       StandIn::ca_file().string(), "articles", "--user", "myid", "--password-stdin"},
      options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ferry: error: POST " + server.origin() +
                       "/service/login failed: the reply redirects to " + other.origin() +
                       "/welcome?pw=***&again=*** in another origin, and a request that carries "
                       "credentials follows redirects only within its own\n");
  EXPECT_TRUE(other.requests().empty());
  ASSERT_EQ(server.requests_to("/service/login").size(), 1u);
  EXPECT_EQ(server.requests_to("/service/login")[0].form[1].second, password);
}

// Sign-ins the sites refuse, with a password of one, two and three characters (a separator
// among them): every message whole, no mask inside a word, and the password masked where it
// stands as a value (a reply quoting it, the address of a redirect).
TEST(Redaction, AShortPasswordLeavesTheBinarysSignInFailuresWhole) {
  // A site without WordPress's REST API, and a WordPress that refuses the password, quoting it.
  StandIn bare, wordpress;
  wordpress.on("GET", "/wp-json/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"the site","namespaces":["wp/v2"],"routes":{},)"
                    R"("authentication":{"application-passwords":{"endpoints":{}}}})",
                    "application/json");
  });
  // The community site, which does not take the password; and one whose sign-in redirects to
  // another origin with the password in the address.
  StandIn community, redirecting, other;
  CommunitySite refusing_site(community, "member", "the-right-password");
  CommunitySite redirecting_site(redirecting, "member", "the-right-password");
  TempDir dir;
  dir.write("info.conf", conf_text(sample_settings()));
  const std::vector<std::string> trusted = {"--ca-file", StandIn::ca_file().string()};
  const std::string sign_in_line =
      "현재 로그인 정보 : {'userId': 'member', 'userPassword': "
      "'********', '_csrf': '" +
      refusing_site.csrf() + "'}\n";
  for (const std::string password : {"e", ":", "/", "in", "the"}) {
    SCOPED_TRACE("password: " + password);
    wordpress.on("GET", "/wp-json/wp/v2/users/me",
                 [password](const httplib::Request&, httplib::Response& res) {
                   res.status = 401;
                   res.set_content(
                       nlohmann::json{{"code", "incorrect_password"},
                                      {"message", "The password \"" + password +
                                                      "\" is not an application password."},
                                      {"data", {{"status", 401}}}}
                           .dump(),
                       "application/json");
                 });
    std::string encoded;
    for (char c : password) {
      encoded += '%';
      text::append_hex_byte(encoded, static_cast<unsigned char>(c));
    }
    redirecting.redirect("POST", "/service/login", 307,
                         other.origin() + "/welcome?pw=" + encoded + "&again=" + password);
    auto login_wordpress = [&](const StandIn& site) {
      std::vector<std::string> args = trusted;
      args.insert(args.end(), {"login", "wordpress", "--site", site.origin(), "--user", "member",
                               "--password-stdin"});
      return args;
    };
    auto migrate_from = [&](const StandIn& site) {
      std::vector<std::string> args = trusted;
      args.insert(args.end(),
                  {"--blog-origin", site.origin(), "--community-origin", site.origin(), "migrate",
                   "--to", "tistory-api", "--all", "--user", "member", "--password-stdin"});
      return args;
    };
    struct Case {
      std::vector<std::string> args;
      std::string out, err;
    } cases[] = {
        {login_wordpress(bare), "",
         "ferry: error: cannot sign in to " + bare.origin() +
             " as \"member\": the site offers no WordPress REST API (" + bare.origin() +
             "/wp-json/ is not its index, and its home page links to none)\n"},
        {login_wordpress(wordpress), "",
         "ferry: error: cannot sign in to " + wordpress.origin() +
             " as \"member\": the site refused the application password (status 401: "
             "incorrect_password: The password \"***\" is not an application password.)\n"},
        {migrate_from(community), sign_in_line,
         "ferry: error: the member's profile page shows 0 of its five values; is the sign-in "
         "refused?\n"},
        {migrate_from(redirecting), sign_in_line,
         "ferry: error: POST " + redirecting.origin() +
             "/service/login failed: the reply redirects to " + other.origin() +
             "/welcome?pw=***&again=*** in another origin, and a request that carries "
             "credentials follows redirects only within its own\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      ProcessResult r = run_ferry(c.args, without_session_bus(dir.path(), password + "\n"));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(other.requests().empty());
  }
}

}  // namespace
}  // namespace ferry::testing
