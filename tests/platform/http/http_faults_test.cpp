// The HTTP layer against a stand-in that misbehaves: it drops a connection after reading a
// request, redirects to other origins and to plain http, serves bodies past the size limits
// (plain and as a gzip bomb) and drips bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blog/posting.hpp"
#include "blog/queries.hpp"
#include "community/article_list.hpp"
#include "pipeline/migrate_article.hpp"
#include "platform/http/http.hpp"
#include "platform/sys/owned.hpp"
#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// A request sent at most once

class AtMostOnce : public ::testing::Test {
 protected:
  AtMostOnce() {
    // Connections stay open for many requests, so the request under test goes over a reused one.
    server.server().set_keep_alive_max_count(100);
    // Each test first GETs /warm so that the client holds one open connection before the request
    // under test goes out.
    server.on("GET", "/warm", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    // Every POST here is recorded and then left without a reply, which libcurl reports as "Empty
    // reply from server".
    server.drop("POST", "/apis/post/write");
  }

  StandIn server;
};

// With at_most_once set, the failed write is reported once and never retried. The request also
// leaves the warm connection untouched, so later requests can still reuse it.
TEST_F(AtMostOnce, ADroppedReplyOnAReusedConnectionIsNotSentAgain) {
  http::Client client(trusting_stand_ins());
  client.get(server.origin() + "/warm");
  // One connection after the warm-up proves that there is a live connection the POST could have
  // reused.
  ASSERT_EQ(client.stats().connections, 1);
  // credentialed and at_most_once together make the client refuse to resend. The failure text
  // gains the note in parentheses.
  std::string what = failure_of<http::Error>([&] {
    client.post_form(server.origin() + "/apis/post/write",
                     {{"access_token", "tok-1"}, {"title", "글"}}, {},
                     http::Call{.credentialed = true, .at_most_once = true});
  });
  EXPECT_EQ(what, "network: POST " + server.origin() +
                      "/apis/post/write failed: Empty reply from server (not sent again: the "
                      "server may have acted on it)");
  // Exactly one recorded request means no retry reached the server, even though the reply never
  // came.
  ASSERT_EQ(server.requests_to("/apis/post/write").size(), 1u);
  // The form arrived whole, so the single send was a complete request and not a cut-off one.
  EXPECT_EQ(server.requests_to("/apis/post/write")[0].form,
            (Pairs{{"access_token", "tok-1"}, {"title", "글"}}));
  // It went out on a connection of its own; the warm one stays for the requests after it.
  EXPECT_EQ(client.stats().connections, 2);
  // The count stays at 2, so the warm connection survived: the write used the second connection
  // and nothing else was opened.
  client.get(server.origin() + "/warm");
  EXPECT_EQ(client.stats().connections, 2);
}

// The same drop, with no Call flags, on a connection that was used before.
TEST_F(AtMostOnce, WithoutThePropertyLibcurlSendsItTwice) {
  // The control: the same request as an ordinary one is resent by libcurl on a fresh
  // connection, which is what the property prevents.
  http::Client client(trusting_stand_ins());
  client.get(server.origin() + "/warm");
  EXPECT_EQ(
      failure_of<http::Error>([&] {
        // With no Call argument the request is ordinary, so libcurl may retry it after the empty
        // reply.
        client.post_form(server.origin() + "/apis/post/write", {{"access_token", "tok-1"}});
      }),
      "network: POST " + server.origin() + "/apis/post/write failed: Empty reply from server");
  // Two requests: the first on the reused connection and libcurl's resend on a fresh one.
  EXPECT_EQ(server.requests_to("/apis/post/write").size(), 2u);
}

// The full migration path: one image is uploaded, then the article write is dropped. The upload
// still counts, and the write is not repeated.
TEST_F(AtMostOnce, TheWriteRequestAfterTheUploadsGoesOutOnce) {
  CommunitySite site(server);
  BlogService blog(server);
  // This must come after BlogService is built, because the later registration for the route is the
  // one that answers.
  server.drop("POST", "/apis/post/write");  // replaces the blog's handler
  TestContext context(test_config(server.origin(), server.origin()));
  // The article body points at this image, so the migration uploads it before it sends the write.
  site.add_media("/media/a.png", "PNGDATA");
  std::string url = site.add_article({"/service/board/park/1",
                                      {"제목"},
                                      "2023-05-01 12:34:56",
                                      "<p><img src=\"" + server.origin() + "/media/a.png\"/></p>"});
  {
    StdoutCapture out;
    // migrate_to_blog reaches the blog write through the pipeline, and the http::Error thrown
    // there reaches the caller unchanged.
    std::string what = failure_of<http::Error>([&] { migrate_to_blog(context, url); });
    EXPECT_EQ(what, "network: POST " + server.origin() +
                        "/apis/post/write failed: Empty reply from server (not sent again: the "
                        "server may have acted on it)");
  }
  // The attachment upload finished before the write failed, so exactly one attachment is stored.
  EXPECT_EQ(blog.attachments().size(), 1u);
  EXPECT_EQ(server.requests_to("/apis/post/write").size(), 1u);
  context.release();
}

// Logging in is a credentialed POST made by list_member_articles. A dropped login is reported once
// and not resent with the password.
TEST_F(AtMostOnce, TheLoginGoesOutOnce) {
  CommunitySite site(server);
  server.drop("POST", "/service/login");
  TestContext context(test_config(server.origin(), server.origin()));
  {
    StdoutCapture out;
    std::string what = failure_of<http::Error>(
        [&] { community::list_member_articles(context, "myid", "pw-s3cret!"); });
    EXPECT_EQ(what, "network: POST " + server.origin() +
                        "/service/login failed: Empty reply from server (not sent again: the "
                        "server may have acted on it)");
  }
  EXPECT_EQ(server.requests_to("/service/login").size(), 1u);
  context.release();
  // The secret registry is shared by the whole process, so it is cleared here before later tests
  // run.
  secrets::forget_secrets();
}

// ---------------------------------------------------------------------------------------------
// Redirects

class Redirects : public ::testing::Test {
 protected:
  Redirects() {
    for (StandIn* s : {&home, &other}) {
      s->fallback([](const httplib::Request& req, httplib::Response& res) {
        res.set_content("reached " + req.method + " " + req.path, "text/plain");
      });
    }
    // On the plain server, /up redirects to home over https. Any other path counts a hit, and
    // tests that forbid the step from https down to http check that no hit was counted.
    plain.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/up") return res.set_redirect(home.origin() + "/secure");
      ++plain_hits;
      res.set_content("plain", "text/plain");
    });
    // Binds to a free loopback port. It then waits until the server is running, so that the first
    // request cannot arrive before the listener.
    plain_port = plain.bind_to_any_port("127.0.0.1");
    plain_thread = std::thread([this] { plain.listen_after_bind(); });
    while (!plain.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() must come before join(), or listen_after_bind never returns and the join blocks
  // forever.
  ~Redirects() override {
    plain.stop();
    plain_thread.join();
  }

  std::string plain_origin() const { return "http://127.0.0.1:" + std::to_string(plain_port); }

  StandIn home, other;
  httplib::Server plain;
  int plain_port = 0;
  std::thread plain_thread;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> plain_hits{0};
};

// Each case makes a request credentialed in a different way, and then redirects it to another
// origin. Every case must be refused before any request reaches the other origin, and no message
// may contain the token.
TEST_F(Redirects, ACredentialedRequestStaysWithinItsOrigin) {
  http::Client client(trusting_stand_ins());
  const http::Call credentialed{.credentialed = true};
  const http::Call once{.credentialed = true, .at_most_once = true};
  // The target also carries access_token, so the refusal message must redact the Location as well
  // as the request.
  const std::string elsewhere = other.origin() + "/landing?access_token=tok-9&x=1";
  struct Case {
    std::string name;
    int status;
    std::string sent;  // the request as its failure names it
    std::function<void()> request;
  };
  const std::string c_post = "POST " + home.origin() + "/c";
  const std::string c_get = "GET " + home.origin() + "/c";
  // The ways a request counts as credentialed: at_most_once writes, a token in the query, an
  // explicit flag, a Cookie header, login form field names, and any Session request.
  std::vector<Case> cases = {
      {"write 307", 307, c_post,
       [&] {
         client.post_form(home.origin() + "/c", {{"access_token", "tok-9"}}, {}, once);
       }},
      {"write 308", 308, c_post,
       [&] {
         client.post_form(home.origin() + "/c", {{"access_token", "tok-9"}}, {}, once);
       }},
      {"token in the query, 302", 302, c_get + "?access_token=***&output=json",
       [&] { client.get(home.origin() + "/c?access_token=tok-9&output=json"); }},
      {"stated credentialed, 302", 302, c_get,
       [&] { client.get(home.origin() + "/c", {}, credentialed); }},
      {"a Cookie header, 302", 302, c_get,
       [&] {
         // The header name is written in mixed case, which shows that the Cookie check ignores
         // case.
         client.get(home.origin() + "/c", {{"cOOkie", "TSSESSION=s-1"}});
       }},
      {"login form, 307", 307, c_post,
       [&] {
         // No Call flags are given here, so only the field names userId and userPassword make this
         // request credentialed.
         client.post_form(home.origin() + "/c", {{"userId", "me"}, {"userPassword", "pw"}});
       }},
      {"session GET, 302", 302, c_get,
       [&] {
         // A Session is credentialed by itself: neither the address nor the headers carry anything
         // secret.
         http::Session session(client);
         session.get(home.origin() + "/c");
       }},
      {"session POST, 307", 307, c_post,
       [&] {
         http::Session session(client);
         session.post_form(home.origin() + "/c", {{"a", "1"}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The status changes per case. Both methods are redirected so that GET and POST cases share
    // one target.
    home.redirect("GET", "/c", c.status, elsewhere);
    home.redirect("POST", "/c", c.status, elsewhere);
    std::string what = failure_of<http::Error>(c.request);
    EXPECT_EQ(what, "network: " + c.sent + " failed: the reply redirects to " + other.origin() +
                        "/landing?access_token=***&x=1 in another origin, and a request that "
                        "carries credentials follows redirects only within its own");
    EXPECT_EQ(what.find("tok-9"), std::string::npos) << what;
  }
  EXPECT_TRUE(other.requests().empty());
  // The same origin on another port is another origin.
  EXPECT_EQ(other.origin().substr(0, 18), home.origin().substr(0, 18));
}

// A caller that follows redirects itself gets each one back with its target resolved, and no
// request goes to the target, whatever the request carries.
TEST_F(Redirects, NotFollowedTheyComeBackWithTheirTarget) {
  http::Client client(trusting_stand_ins());
  // follow_redirects=false hands each redirect back. Credentials and a Cookie are set too, to show
  // that the origin check does not apply when nothing is followed.
  const http::Call mine{.credentialed = true, .follow_redirects = false};
  struct Case {
    int status;
    std::string location, resolved;
  };
  // Locations are resolved against the request /c. "/auth/…" takes home's origin, and "next"
  // replaces the last path segment, giving /next. Absolute targets are returned as they are,
  // including a plain-http one, which is refused only when it is followed.
  const std::vector<Case> cases = {
      {302, "/auth/login?redirectUrl=x", home.origin() + "/auth/login?redirectUrl=x"},
      {301, "next", home.origin() + "/next"},
      {307, other.origin() + "/landing", other.origin() + "/landing"},
      {303, plain_origin() + "/p", plain_origin() + "/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    home.redirect("GET", "/c", c.status, c.location);
    http::Response got = client.get(home.origin() + "/c", {{"Cookie", "TSSESSION=s-1"}}, mine);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.location, c.resolved);
    // The client returns no body for a redirect it hands back.
    EXPECT_EQ(got.body, "");
  }
  // One request per case, all to home, confirms that none of the targets was fetched.
  EXPECT_EQ(home.requests().size(), cases.size());
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(plain_hits.load(), 0);
  // A reply that is no redirect has no target.
  http::Response plain_reply = client.get(home.origin() + "/elsewhere", {}, mine);
  EXPECT_EQ(plain_reply.status, 200);
  EXPECT_EQ(plain_reply.location, "");
  EXPECT_EQ(plain_reply.body, "reached GET /elsewhere");
}

// For one credentialed POST that stays within its origin: 301, 302 and 303 reach the target as a
// GET with no body, while 307 and 308 keep the POST and its form body.
TEST_F(Redirects, WithinTheOriginMethodsAndBodiesFollowTheStatus) {
  http::Client client(trusting_stand_ins());
  const http::Call once{.credentialed = true, .at_most_once = true};
  struct Case {
    int status;
    std::string method;  // what reaches the target
    bool body;
  } cases[] = {{301, "GET", false},
               {302, "GET", false},
               {303, "GET", false},
               {307, "POST", true},
               {308, "POST", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Clears the recorded requests so that each status is counted on its own.
    home.clear();
    // The relative target carries the status in its query, which lets the check match this case's
    // request.
    home.redirect("POST", "/w", c.status, "/target?n=" + std::to_string(c.status));
    http::Response reply =
        client.post_form(home.origin() + "/w", {{"access_token", "tok-9"}, {"t", "x y"}}, {}, once);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "reached " + c.method + " /target");
    auto got = home.requests_to("/target");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    EXPECT_EQ(got[0].target, "/target?n=" + std::to_string(c.status));
    // The form is encoded with the space as "+", which gives "x+y".
    EXPECT_EQ(got[0].body, c.body ? "access_token=tok-9&t=x+y" : "");
    // The original POST went out once, so following a redirect never resends the first request.
    EXPECT_EQ(home.requests_to("/w").size(), 1u);
  }
  // A session keeps its cookies across the redirect.
  home.on("GET", "/set", [](const httplib::Request&, httplib::Response& res) {
    // The cookie is set on the redirect reply itself. The session must store it before it follows
    // the redirect.
    res.status = 302;
    res.set_header("Set-Cookie", "S=1; Path=/");
    res.set_header("Location", "/after");
  });
  http::Session session(client);
  EXPECT_EQ(session.get(home.origin() + "/set").body, "reached GET /after");
  // The cookie from the 302 reached /after, so the session's cookie store is updated in the middle
  // of a redirect chain.
  EXPECT_EQ(home.requests_to("/after").back().header("Cookie"), "S=1");
  EXPECT_TRUE(other.requests().empty());
}

// get_to_file follows a redirect to another origin for a download that carries no credentials, and
// it sends neither Cookie nor Authorization there. The file holds only the final body.
TEST_F(Redirects, MediaFollowRedirectsElsewhereCarryingNothingSecret) {
  http::Client client(trusting_stand_ins());
  home.redirect("GET", "/m.png", 302, other.origin() + "/cdn/m.png");
  other.on("GET", "/cdn/m.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("PNGDATA", "image/png");
  });
  TempDir dir;
  sys::File file(std::fopen((dir / "m.png").c_str(), "wb"));
  EXPECT_EQ(client.get_to_file(home.origin() + "/m.png", file.get()), 200);
  // Lets go of the stream before the file is read back by its path.
  file.reset();
  EXPECT_EQ(read_file(dir / "m.png"), "PNGDATA");  // the redirect's own body is not kept
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Cookie"));
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));
  // A plain GET of public media too, through a chain of them.
  home.redirect("GET", "/hop1", 301, other.origin() + "/hop2");
  other.redirect("GET", "/hop2", 307, home.origin() + "/last");
  EXPECT_EQ(client.get(home.origin() + "/hop1").body, "reached GET /last");
}

// A redirect from https to http is refused both for pages and for media downloads. A redirect from
// http to https is followed. A self-redirect stops once ten redirects have been followed.
TEST_F(Redirects, NeverFromHttpsToHttpAndNeverPastTen) {
  http::Client client(trusting_stand_ins());
  // The code parameter in the plain-http target must appear as *** in the refusal message.
  home.redirect("GET", "/down", 302, plain_origin() + "/x?code=c0de");
  // Runs once through get() and once through get_to_file(); both paths refuse the downgrade.
  for (bool medium : {false, true}) {
    SCOPED_TRACE(medium ? "medium" : "page");
    TempDir dir;
    sys::File file(std::fopen((dir / "x").c_str(), "wb"));
    std::string what = failure_of<http::Error>([&] {
      if (medium) {
        client.get_to_file(home.origin() + "/down", file.get());
      } else {
        client.get(home.origin() + "/down");
      }
    });
    EXPECT_EQ(what, "network: GET " + home.origin() + "/down failed: the reply redirects to " +
                        plain_origin() +
                        "/x?code=*** over plain http, which is never followed from https");
  }
  // The plain server was never reached, so the refusal happens before any connection goes to the
  // http target.
  EXPECT_EQ(plain_hits.load(), 0);
  // From http, http and https are both followed (a medium's host may start plain).
  EXPECT_EQ(client.get(plain_origin() + "/up").body, "reached GET /secure");

  // The Location points back to /loop each time, so only the redirect limit stops the chain.
  home.redirect("GET", "/loop", 302, "/loop");
  std::string what = failure_of<http::Error>([&] { client.get(home.origin() + "/loop"); });
  EXPECT_EQ(what,
            "network: GET " + home.origin() + "/loop failed: too many redirects (more than 10)");
  // Eleven requests: the first one plus ten followed redirects. The eleventh redirect is refused.
  EXPECT_EQ(home.requests_to("/loop").size(), 11u);
}

// The blog info call and the community login both carry credentials, so a 307 to another origin is
// refused for each. The messages show the token in the request and in the target redacted.
TEST_F(Redirects, TheBlogApiAndTheLoginRefuseAnotherOrigin) {
  ForgetSecrets forget;
  BlogService blog(home);
  CommunitySite site(home);
  TestContext context(test_config(home.origin(), home.origin()));
  // The token in the target's query shows that the refusal message redacts "t" as well.
  home.redirect("GET", "/apis/blog/info", 307, other.origin() + "/info?t=token-abc");
  home.redirect("POST", "/service/login", 307, other.origin() + "/login");
  std::string what = failure_of<http::Error>([&] { blog::blog_info(context); });
  const std::string within_its_own =
      " in another origin, and a request that carries credentials follows redirects only within "
      "its own";
  EXPECT_EQ(what, "network: GET " + home.origin() +
                      "/apis/blog/info?access_token=***&output=json failed: the reply redirects "
                      "to " +
                      other.origin() + "/info?t=***" + within_its_own);
  {
    StdoutCapture out;
    what = failure_of<http::Error>(
        [&] { community::list_member_articles(context, "myid", "pw-s3cret!"); });
  }
  EXPECT_EQ(what, "network: POST " + home.origin() +
                      "/service/login failed: the reply redirects to " + other.origin() + "/login" +
                      within_its_own);
  EXPECT_TRUE(other.requests().empty());
  context.release();
}

// ---------------------------------------------------------------------------------------------
// Size limits

http::Options small_limits() {
  // Limits of 1 MiB (1048576 bytes) for replies and 2 MiB (2097152 bytes) for media, small enough
  // for the tests to cross them quickly.
  http::Options o = trusting_stand_ins();
  o.max_reply_bytes = 1 << 20;
  o.max_media_bytes = 2 << 20;
  return o;
}

TEST(SizeLimits, RepliesPastTheLimitFailAndOnesAtItPass) {
  // Shared pointers that outlive the server scope, so the byte counts can be read after the server
  // has shut down.
  auto over = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto chunked = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    StandIn server;
    // 400u << 20 is 400 MiB. The declared Content-Length lets the client refuse from the headers
    // alone; "/chunked" gives no length, so the limit must be applied while the body streams.
    over = server.stream("/declared", 400u << 20, /*declare_length=*/true);
    chunked = server.stream("/chunked", 400u << 20, /*declare_length=*/false);
    // Exactly 1 MiB, which must pass: the limit refuses only bytes beyond it.
    server.stream("/exact", 1 << 20, true);
    server.stream("/exact-medium", 2 << 20, false);
    // One byte past the 2 MiB media limit.
    server.stream("/medium", (2 << 20) + 1, false);
    std::string bomb = gzip_bomb(400u << 20);
    // The compressed bomb is under 1 MiB, so only a limit on the unpacked bytes can stop it.
    ASSERT_LT(bomb.size(), 1u << 20);
    for (const char* method : {"GET", "POST"}) {
      // One handler for each method: the client posts to it, and later a Session GETs it.
      server.on(method, "/bomb", [&bomb](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "text/html");
      });
    }
    http::Client client(small_limits());
    const std::string o = server.origin();
    EXPECT_EQ(
        failure_of<http::Error>([&] { client.get(o + "/declared?access_token=tok"); }),
        "network: GET " + o + "/declared?access_token=*** failed: the reply is larger than 1 MiB");
    EXPECT_EQ(failure_of<http::Error>([&] { client.get(o + "/chunked"); }),
              "network: GET " + o + "/chunked failed: the reply is larger than 1 MiB");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of<http::Error>([&] { client.post_form(o + "/bomb", {}); }),
              "network: POST " + o + "/bomb failed: the reply is larger than 1 MiB");
    // A five-second bound shows that decompression stops at the limit instead of unpacking all 400
    // MiB.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the bomb is not unpacked";
    EXPECT_EQ(client.get(o + "/exact").body.size(), 1u << 20);

    TempDir dir;
    sys::File file(std::fopen((dir / "m").c_str(), "wb"));
    // A 2 MiB download passes the media limit even though it is twice the reply limit.
    EXPECT_EQ(client.get_to_file(o + "/exact-medium", file.get()), 200);
    EXPECT_EQ(failure_of<http::Error>([&] { client.get_to_file(o + "/medium", file.get()); }),
              "network: GET " + o + "/medium failed: the reply is larger than 2 MiB");
    // A Session built on this client is held to the same 1 MiB reply limit.
    http::Session session(client);
    EXPECT_EQ(failure_of<http::Error>([&] { session.get(o + "/bomb"); }),
              "network: GET " + o + "/bomb failed: the reply is larger than 1 MiB");
  }
  // What the server managed to hand over before the client gave up: socket buffers at most,
  // nowhere near the 400 MB it offered. The declared length is refused before the body.
  EXPECT_LT(over->load(), 64u << 20);
  EXPECT_LT(chunked->load(), 64u << 20);
}

// Runs the program in its own process against a page that is a gzip bomb. The run must fail with
// the page-size message, and its peak memory must stay under 300 MiB.
TEST(SizeLimits, AGzipBombPageLeavesFerryWithBoundedMemory) {
  StandIn server;
  std::string bomb = gzip_bomb(400u << 20);
  server.on("GET", "/service/board/park/1",
            [&bomb](const httplib::Request&, httplib::Response& res) {
              res.set_header("Content-Encoding", "gzip");
              res.set_content(bomb, "text/html; charset=UTF-8");
            });
  TempDir dir;
  // The program reads its settings from info.conf in its working directory, which is set to dir
  // here.
  dir.write("info.conf", conf_text(sample_settings()));
  ProcessOptions options;
  options.cwd = dir.path();
  // ferry's own peak, as GNU time (a small process of its own) reads it: the spawned child's
  // ru_maxrss would also count this test process's pages at the time of the spawn.
  const std::filesystem::path report = dir.path() / "peak-rss.txt";
  // %M makes time write the peak resident size in KiB to the report file.
  options.wrapper = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
  // Under AddressSanitizer, the freed blocks it holds back to catch their use (256 MB by
  // default) are the sanitizer's memory, not ferry's: a small quarantine keeps the bound ferry's.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appends to any existing ASAN_OPTIONS with ':' between entries. Unset gives
  // "quarantine_size_mb=16"; "a=1" gives "a=1:quarantine_size_mb=16".
  options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                                (asan != nullptr ? ":" : "") + "quarantine_size_mb=16";
  ProcessResult r = run_ferry({"--blog-origin", server.origin(), "--community-origin",
                               server.origin(), "--ca-file", StandIn::ca_file().string(), "migrate",
                               "--to", "tistory-api", server.origin() + "/service/board/park/1"},
                              options);
  // Its last line (GNU time says first that the command exited with status 1).
  std::string said = read_file(report);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  // Parses what follows the last newline. If there is none, rfind returns npos and npos+1 wraps to
  // 0, so the whole text is parsed.
  const long peak_kb = std::strtol(said.c_str() + (said.rfind('\n') + 1), nullptr, 10);
  EXPECT_EQ(r.status, 1);
  std::string article = server.origin() + "/service/board/park/1";
  // The run ends with the 64 MiB page limit, then the summary line for the one article that
  // failed.
  EXPECT_EQ(r.err, "ferry: " + article + ": network: GET " + article +
                       " failed: the reply is larger than 64 MiB\n"
                       "ferry: error: 1 of 1 article was not published: " +
                       article + "\n");
  // The page limit and the reply buffer, not the 400 MB the bomb unpacks to (some 800 MB of
  // memory without a limit).
  EXPECT_GT(peak_kb, 0L);
  // 300L * 1024 = 307200 KiB, far below the memory that unpacking the whole bomb would take.
  EXPECT_LT(peak_kb, 300L * 1024) << peak_kb << " KiB (the spawned child's: " << r.peak_rss_kb
                                  << " KiB)";
}

// ---------------------------------------------------------------------------------------------
// Slow replies

TEST(SlowReplies, ADrippingReplyFailsAndAFastLargeOneDoesNot) {
  // A reply that sends 100 bytes slowly must fail the minimum-rate check within seconds. A 32 MiB
  // reply that arrives quickly must pass the same check.
  StandIn server;
  server.drip("/drip", std::string(100, 'd'), 200ms);
  auto sent = server.stream("/large", 32u << 20, true);
  http::Options options = trusting_stand_ins();
  // At least 100 bytes must arrive in any 1 s window. At one byte every 200 ms the drip gives
  // about 5 bytes a second, so it fails.
  options.min_rate_window = 1s;
  options.min_rate_bytes = 100;
  // Raised to 64 MiB so that the 32 MiB reply is within the size limit and only the rate is
  // tested.
  options.max_reply_bytes = 64u << 20;
  http::Client client(options);
  auto started = std::chrono::steady_clock::now();
  std::string what = failure_of<http::Error>([&] { client.get(server.origin() + "/drip"); });
  auto took = std::chrono::steady_clock::now() - started;
  // How many bytes came in the last second is the drip's timing: {*}.
  EXPECT_TRUE(whole_text_matches(
      "network: GET " + server.origin() + "/drip failed: too slow ({*} bytes in the last 1 s)",
      what));
  EXPECT_LT(took, 5s) << "the 100 bytes would take 20 s";
  // A large body that arrives fast is never taken for a slow one.
  EXPECT_EQ(client.get(server.origin() + "/large").body.size(), 32u << 20);
}

}  // namespace
}  // namespace ferry::testing
