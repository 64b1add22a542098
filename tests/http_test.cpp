// The HTTP layer against the local HTTPS stand-in.
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

// Options that trust only the CA file of the local test server, so the client accepts that
// server's certificate over HTTPS.
http::Options trusting() {
  http::Options o;
  o.ca_file = StandIn::ca_file();
  return o;
}

TEST(Http, GetSendsTargetUnchangedAndReturnsStatusAndBody) {
  StandIn server;
  server.on("GET", "/apis/blog/info", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content("{\"tistory\":{\"status\":\"403\"}}", "application/json");
  });
  http::Client client(trusting());
  // The target holds a raw space. The server sees it as "%20", while "&" and "=" pass unchanged.
  // The 403 comes back as an ordinary reply and is not thrown.
  auto reply = client.get(server.origin() + "/apis/blog/info?access_token=a b&output=json");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "{\"tistory\":{\"status\":\"403\"}}");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/apis/blog/info?access_token=a%20b&output=json");
}

}  // namespace
}  // namespace ferry::testing
