#pragma once
// A blog for the benchmarks: its attachment and post calls read the request body in pieces and
// drop them, so that neither large uploads nor large posts are held whole (nor refused, as the
// stand-in's form reader refuses bodies over 8 KB).

#include <string>

#include "support/standin.hpp"

namespace ferry::bench {

inline void accept_and_discard(testing::StandIn& server) {
  server.server().Post("/apis/post/attach", [](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& read) {
    std::size_t received = 0;
    std::string name = "file";
    if (req.is_multipart_form_data()) {
      read(
          [&](const httplib::MultipartFormData& part) {
            name = part.filename;
            return true;
          },
          [&](const char*, std::size_t n) {
            received += n;
            return true;
          });
    } else {
      read([&](const char*, std::size_t n) {
        received += n;
        return true;
      });
    }
    res.set_content("{\"tistory\":{\"status\":\"200\",\"url\":\"https://blog.kakaocdn.net/dn/" +
                        name + "\",\"replacer\":\"[##_Image|kage@bench/" + name + "|" +
                        std::to_string(received) + "|_##]\"}}",
                    "application/json");
  });
  server.server().Post("/apis/post/write", [](const httplib::Request&, httplib::Response& res,
                                              const httplib::ContentReader& read) {
    read([&](const char*, std::size_t) { return true; });
    res.set_content(
        "{\"tistory\":{\"status\":\"200\",\"postId\":\"1\",\"url\":\"https://myblog.tistory.com/"
        "1\"}}",
        "application/json");
  });
}

}  // namespace ferry::bench
