// The HTTP layer against the local HTTPS stand-in.
#include "platform/http/http.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "platform/http/charset.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

http::Options trusting() {
  http::Options o;
  o.ca_file = StandIn::ca_file();
  return o;
}

// Gzip-compresses data in one deflate call. The output buffer is compressBound plus 64 bytes for
// the gzip header and trailer, so Z_FINISH finishes in a single step.
std::string gzip(const std::string& data) {
  z_stream z{};
  // In zlib, windowBits of 15 + 16 selects the gzip wrapper with a 32 KiB window.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // total_out is the number of compressed bytes, so the spare buffer space is cut off.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The target goes out as written except for bytes that would be invalid. The space becomes %20, a
// valid escape (%41) is kept, and a bad one (%zz) has its '%' escaped as %25.
TEST(Http, GetSendsTargetUnchangedAndReturnsStatusAndBody) {
  StandIn server;
  server.on("GET", "/apis/blog/info", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content("{\"tistory\":{\"status\":\"403\"}}", "application/json");
  });
  http::Client client(trusting());
  auto reply =
      client.get(server.origin() + "/apis/blog/info?access_token=a b&output=json&x=%41&y=%zz");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "{\"tistory\":{\"status\":\"403\"}}");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target,
            "/apis/blog/info?access_token=a%20b&output=json&x=%41&y=%25zz");
}

// text() decodes the body by the charset in content_type. The parameter name and the quotes are
// matched without regard to case. Without a charset the bytes are read as UTF-8, and malformed
// bytes become replacement characters. An unknown charset leaves the bytes as they are.
TEST(Http, BodiesAreDecodedByTheirDeclaredCharset) {
  struct Case {
    std::string bytes;
    std::string type;
    std::string text;
  } cases[] = {
      {"\xC7\xD1\xB1\xDB", "text/html; charset=EUC-KR", "한글"},
      {"\xC7\xD1\xB1\xDB", "text/html; Charset=\"euc-kr\"", "한글"},
      {"\xED\x95\x9C", "text/html", "한"},
      {"a\xFF"
       "b\xED\x95",
       "text/plain",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"plain", "text/plain; charset=no-such-charset", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    http::Response r;
    r.body = c.bytes;
    r.content_type = c.type;
    EXPECT_EQ(r.text(), c.text);
  }
}

TEST(Http, RepliesAreUnzippedAndRedirectsFollowedOverHttpOnly) {
  StandIn server;
  std::string page(50000, 'x');
  server.on("GET", "/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(page), "text/plain");
  });
  server.on("GET", "/moved",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/gz"); });
  server.on("GET", "/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  http::Client client(trusting());
  EXPECT_EQ(client.get(server.origin() + "/moved").body, page);
  EXPECT_EQ(failure_of<http::Error>([&] { client.get(server.origin() + "/to-file"); }),
            "network: GET " + server.origin() +
                "/to-file failed: the reply redirects to file:///etc/hostname whose scheme "
                "\"file\" is not followed (only http and https are)");
  const std::string no_scheme = " failed: not an absolute address (it names no scheme)";
  // Direct requests: file and ftp are refused by libcurl with its own text, while the other three
  // are refused by the client because they are not absolute addresses.
  for (const auto& [address, failure] : std::vector<std::pair<std::string, std::string>>{
           {"file:///etc/hostname",
            "network: GET file:///etc/hostname failed: Protocol \"file\" not supported or "
            "disabled in libcurl"},
           {"ftp://127.0.0.1/x",
            "network: GET ftp://127.0.0.1/x failed: Protocol \"ftp\" not supported or disabled "
            "in libcurl"},
           {"data:text/plain,hi", "network: GET data:text/plain,hi" + no_scheme},
           {"//127.0.0.1/x", "network: GET //127.0.0.1/x" + no_scheme},
           {"relative.png", "network: GET relative.png" + no_scheme}}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(failure_of<http::Error>([&] { client.get(address); }), failure);
  }
}

// Only the final reply's header fields are kept: the Link field of the redirect reply is dropped.
// Fields keep their order and the case of their names. Values are trimmed of surrounding
// whitespace. header() ignores case, returns the first match, and returns nullopt for a missing
// field.
TEST(Http, TheFinalReplysHeaderFieldsComeInOrder) {
  StandIn server;
  server.on("GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Link", "<https://elsewhere/>; rel=\"moved\"");
    res.set_redirect("/links");
  });
  server.on("GET", "/links", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Link", "<https://h/wp-json/>; rel=\"https://api.w.org/\"");
    res.set_header("link", "  <https://h/?p=1>; rel=shortlink\t");
    res.set_header("X-WP-TotalPages", "3");
    res.set_content("ok", "text/plain");
  });
  http::Client client(trusting());
  http::Response reply = client.get(server.origin() + "/moved");
  http::Headers links;
  for (const auto& [name, value] : reply.headers) {
    // Both spellings are collected, because names are stored as the server sent them.
    if (name == "Link" || name == "link") links.emplace_back(name, value);
  }
  EXPECT_EQ(links, (http::Headers{{"Link", "<https://h/wp-json/>; rel=\"https://api.w.org/\""},
                                  {"link", "<https://h/?p=1>; rel=shortlink"}}));
  EXPECT_EQ(reply.header("x-wp-totalpages"), "3");
  EXPECT_EQ(reply.header("LINK"), "<https://h/wp-json/>; rel=\"https://api.w.org/\"");
  EXPECT_EQ(reply.header("Content-Type"), "text/plain");
  EXPECT_EQ(reply.header("Location"), std::nullopt);
}

// The bytes from the file's position on, with the caller's headers and no Expect (a body past
// 1 MiB would make libcurl wait for a 100 Continue that some servers never send); a 307 sends
// them again, a 303 turns the request into a GET without them.
TEST(Http, ARawBodyIsTheFilesBytesWithTheCallersHeaders) {
  StandIn server;
  server.redirect("POST", "/kept", 307, "/media");
  server.redirect("POST", "/seen", 303, "/media");
  server.on("POST", "/media", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content("{}", "application/json");
  });
  server.on("GET", "/media", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("listed", "text/plain");
  });
  TempDir dir;
  // 1536 KiB is 1.5 MiB, past the 1 MiB point at which libcurl would send Expect.
  std::string bytes(1536 * 1024, '\0');
  // Gives varying bytes, so a shifted or cut-off body would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  // The four-byte prefix "skip" is passed over by the fseek below, so only the bytes after it
  // should be sent.
  const auto path = dir.write("clip.mp4", "skip" + bytes);
  const http::Headers headers = {{"Content-Type", "video/mp4"},
                                 {"Content-Disposition", "attachment; filename=\"클립 1.mp4\""}};
  http::Client client(trusting());
  for (const char* route : {"/media", "/kept", "/seen"}) {
    SCOPED_TRACE(route);
    server.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 4, SEEK_SET);
    http::Response reply = client.post_raw(server.origin() + route, file, headers);
    std::fclose(file);
    auto requests = server.requests();
    // /media takes one request. Each redirecting route adds its own first POST, for two in all.
    ASSERT_EQ(requests.size(), route == std::string("/media") ? 1u : 2u);
    for (const Recorded& request : requests) {
      EXPECT_FALSE(request.has_header("Expect"));
      EXPECT_EQ(request.header("Content-Disposition"), "attachment; filename=\"클립 1.mp4\"");
    }
    const Recorded& last = requests.back();
    // After a 303 the client sends a GET with no body, so the reply comes from the GET handler.
    if (route == std::string("/seen")) {
      EXPECT_EQ(last.method, "GET");
      EXPECT_EQ(last.body, "");
      EXPECT_EQ(reply.body, "listed");
      continue;
    }
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(last.method, "POST");
    EXPECT_EQ(last.header("Content-Type"), "video/mp4");
    // Content-Length counts from the file position: 1572864 bytes, without the prefix.
    EXPECT_EQ(last.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_TRUE(last.body == bytes) << last.body.size() << " bytes came";
  }
}

// The text as it is, with its type, and no Expect even past 1 MiB; a body holding a registered
// secret is credentialed, so that a redirect to another origin is refused.
TEST(Http, AJsonBodyGoesAsItIsAndASecretInItKeepsItsOrigin) {
  ForgetSecrets forget;
  StandIn server, other;
  for (StandIn* host : {&server, &other}) {
    host->on("POST", "/posts", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content("{\"id\":7}", "application/json");
    });
  }
  server.redirect("POST", "/away", 307, other.origin() + "/posts");
  const std::string json =
      "{\"title\":\"제목\",\"content\":\"" + std::string(1100000, 'x') + "\\u0000\"}";
  http::Client client(trusting());
  http::Response reply = client.post_json(server.origin() + "/posts", json, {{"X-Extra", "1"}});
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "{\"id\":7}");
  const std::vector<Recorded> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Recorded& request = requests[0];
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Extra"), "1");
  EXPECT_FALSE(request.has_header("Expect"));
  EXPECT_TRUE(request.body == json) << request.body.size() << " bytes came";

  // Once this value is registered, any JSON body that contains it counts as credentialed.
  secrets::register_secret("s3cret-value");
  EXPECT_EQ(failure_of<http::Error>([&] {
              client.post_json(server.origin() + "/away", "{\"password\":\"s3cret-value\"}");
            }),
            "network: POST " + server.origin() + "/away failed: the reply redirects to " +
                other.origin() +
                "/posts in another origin, and a request that carries credentials follows "
                "redirects only within its own");
  // "{}" contains no secret, so the 307 to the other origin is followed and reaches its /posts.
  EXPECT_EQ(client.post_json(server.origin() + "/away", "{}").status, 201);
  EXPECT_EQ(other.requests().size(), 1u) << "only the body without a secret followed";
}

// Credentials in a header field keep the request in its origin, as in the address or the form.
TEST(Http, AHeaderFieldWithCredentialsKeepsTheRequestInItsOrigin) {
  ForgetSecrets forget;
  // A registered secret makes any header value that contains it credentialed, whatever the
  // header's name.
  secrets::register_secret("dXNlcjpwYXNz");
  StandIn server, other;
  server.redirect("GET", "/away", 302, other.origin() + "/landed");
  other.on("GET", "/landed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("landed", "text/plain");
  });
  http::Client client(trusting());
  const std::string refused = "network: GET " + server.origin() +
                              "/away failed: the reply redirects to " + other.origin() +
                              "/landed in another origin, and a request that carries "
                              "credentials follows redirects only within its own";
  struct Case {
    http::Headers headers;
    bool followed;
  } cases[] = {
      {{{"authorization", "Basic whatever"}}, false},
      {{{"Cookie", "session=1"}}, false},
      {{{"X-Key", "Basic dXNlcjpwYXNz"}}, false},
      {{{"X-Other", "plain"}, {"Accept", "application/json"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.front().first);
    if (c.followed) {
      EXPECT_EQ(client.get(server.origin() + "/away", c.headers).body, "landed");
    } else {
      EXPECT_EQ(failure_of<http::Error>([&] { client.get(server.origin() + "/away", c.headers); }),
                refused);
    }
  }
  // Only the last case, with plain headers, reached the other origin.
  EXPECT_EQ(other.requests().size(), 1u);
}

// The six requests in order: the client's /set and /after, the session's /set, /login and /later,
// and then a new session's /fresh. Only requests 3 and 4 carry the cookie from the first session.
TEST(Http, OnlyASessionKeepsCookiesAndAnExplicitUserAgentReplacesTheDefault) {
  StandIn server;
  server.on("GET", "/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "SESSION=abc; Path=/; Secure");
    res.set_content("ok", "text/plain");
  });
  http::Client client(trusting());
  client.get(server.origin() + "/set");
  client.get(server.origin() + "/after", {{"User-agent", "Agent/1.0 (X; Y)"}});
  {
    http::Session session(client);
    session.get(server.origin() + "/set");
    session.post_form(server.origin() + "/login", {{"a", "1"}}, {{"User-agent", "Agent/1.0"}});
    session.get(server.origin() + "/later");
  }
  http::Session fresh(client);
  fresh.get(server.origin() + "/fresh");
  auto r = server.requests();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_FALSE(r[1].has_header("Cookie"));
  EXPECT_EQ(r[1].header("User-Agent"), "Agent/1.0 (X; Y)");
  // rfind with position 0 checks for a prefix: the default User-Agent starts with "ferry/".
  EXPECT_EQ(r[0].header("User-Agent").rfind("ferry/", 0), 0u);
  EXPECT_EQ(r[3].header("Cookie"), "SESSION=abc");
  EXPECT_EQ(r[3].method, "POST");
  EXPECT_EQ(r[4].method, "GET");
  EXPECT_EQ(r[4].header("Cookie"), "SESSION=abc");
  EXPECT_FALSE(r[5].has_header("Cookie"));
}

// Ten GETs on one client share a single connection when the server keeps connections alive.
TEST(Http, ConnectionsAreKeptAliveAcrossRequests) {
  StandIn server;
  server.server().set_keep_alive_max_count(100);
  http::Client client(trusting());
  for (int i = 0; i < 10; ++i) client.get(server.origin() + "/x");
  EXPECT_EQ(client.stats().requests, 10);
  EXPECT_EQ(client.stats().connections, 1);
}

// Every byte in a name and in a value, alone and among others, and fields with nothing in
// them, against the rule written out: unreserved bytes as they are, a space as "+", any other
// byte as an upper-case escape.
TEST(Http, FormEncodingOfEveryByte) {
  // A separate encoder to compare with form_encode. Pairs are joined by '&' and names and values
  // by '='.
  auto by_rule = [](const http::Fields& fields) {
    std::string out;
    const char* hex = "0123456789ABCDEF";
    for (const auto& [name, value] : fields) {
      // Compares addresses, not text, so that '&' goes before every pair except the first, even
      // when names are empty or repeated.
      if (&name != &fields.front().first) out += '&';
      for (const std::string* part : {&name, &value}) {
        for (char ch : *part) {
          auto c = static_cast<unsigned char>(ch);
          bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
          if (alnum || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
          } else if (ch == ' ') {
            out += '+';
          } else {
            // The high four bits and the low four bits each pick a hex digit: byte 0x2B ('+')
            // becomes "%2B".
            out += {'%', hex[c >> 4], hex[c & 15]};
          }
        }
        if (part == &name) out += '=';
      }
    }
    return out;
  };
  std::string all;
  // Tries each of the 256 bytes in a name and in a value, both alone and between other characters,
  // next to an empty pair.
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    all += one;
    http::Fields fields = {{one, one}, {"", ""}, {"k" + one, one + "v" + one}};
    ASSERT_EQ(http::form_encode(fields), by_rule(fields)) << c;
  }
  const http::Fields fields = {{"content", all + all}, {"", ""}, {all, ""}};
  EXPECT_EQ(http::form_encode(fields), by_rule(fields));
  EXPECT_EQ(http::form_encode({}), "");
  // A single empty pair still gives "=", while an empty list gives nothing.
  EXPECT_EQ(http::form_encode({{"", ""}}), "=");
}

TEST(Http, FormEncodingRedactionAndRequoting) {
  EXPECT_EQ(http::form_encode({{"title", "제 목 & a=b+c"}, {"empty", ""}, {"safe", "A-z_0.9~"}}),
            "title=%EC%A0%9C+%EB%AA%A9+%26+a%3Db%2Bc&empty=&safe=A-z_0.9~");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/p?access_token=abc&output=json", "https://h/p?access_token=***&output=json"},
      {"https://h/o?client_id=x&client_secret=s3&redirect_uri=https://r&code=c0de&g=1",
       "https://h/o?client_id=x&client_secret=***&redirect_uri=https://r&code=***&g=1"},
      {"GET https://h/a?Access_Token=t failed: boom",
       "GET https://h/a?Access_Token=*** failed: boom"},
      {"https://h/a?code=&x=1", "https://h/a?code=&x=1"},
      {"https://h/a?codec=1&userPassword=pw#frag", "https://h/a?codec=1&userPassword=***#frag"},
  };
  // Parameter names are matched without regard to case (Access_Token). An empty value stays as it
  // is. "codec" is not taken for "code". A fragment after the value is kept.
  for (const Case& c : cases) EXPECT_EQ(secrets::redact(c.in), c.out);
  // requote escapes non-ASCII bytes, the space, the quote and the characters <, > and |. It keeps
  // the valid %41, and it escapes the cut-off "%4" as "%254".
  EXPECT_EQ(http::requote("https://h/p?q=한 \"x\"<>|%41%4"),
            "https://h/p?q=%ED%95%9C%20%22x%22%3C%3E%7C%41%254");
}

// Nothing listens on port 1, so the connection fails. The message names the address with its token
// redacted, and {*} stands for the time libcurl took.
TEST(Http, FailuresNameTheAddressWithoutSecrets) {
  http::Client client(trusting());
  const std::string what = failure_of<http::Error>(
      [&] { client.get("https://127.0.0.1:1/apis/post/list?access_token=tok-123&page=1"); });
  EXPECT_TRUE(whole_text_matches(
      "network: GET https://127.0.0.1:1/apis/post/list?access_token=***&page=1 failed: Failed to "
      "connect to 127.0.0.1 port 1 after {*} ms: Couldn't connect to server",
      what));
  EXPECT_EQ(what.find("tok-123"), std::string::npos);
}

TEST(Http, AnUntrustedCertificateIsRefused) {
  StandIn server;
  // The system's store (from ca-certificates) trusts many authorities, none of them the
  // stand-in's own: the refusal must be the certificate's, not a missing file's.
  const std::filesystem::path system_store = "/etc/ssl/certs/ca-certificates.crt";
  // Checks that the store exists, so that a failure below comes from the certificate and not from
  // a missing file.
  ASSERT_TRUE(std::filesystem::is_regular_file(system_store));
  http::Options options;
  options.ca_file = system_store;
  http::Client client(options);
  EXPECT_EQ(failure_of<http::Error>([&] { client.get(server.origin() + "/x"); }),
            "network: GET " + server.origin() +
                "/x failed: SSL certificate problem: self-signed certificate");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace ferry::testing
