// `ferry download` and `ferry migrate --keep-missing-media`, run as the built binary against the
// stand-in site, media host and blog: exit status, standard error, and the files left behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/end_to_end.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

class MediaCli : public EndToEnd {
 protected:
  // A body that stops after `sent` of the `announced` bytes.
  void serve_cut(const std::string& path, size_t announced, size_t sent) {
    // The handler announces `announced` bytes as the body length. The provider writes all `sent`
    // bytes of 'J' on its first call and returns false on the next call, once offset reaches
    // `sent`, which ends the body early. With sent 0 the first call already returns false. So
    // 100000 announced with 0 sent leaves 100000 bytes unread, and 100000 with 30000 sent leaves
    // 70000, as the failure table expects.
    server.on("GET", path, [=](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(announced, "image/jpeg",
                               [sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= sent) return false;
                                 std::string part(sent, 'J');
                                 sink.write(part.data(), part.size());
                                 return true;
                               });
    });
  }

  // Each path becomes its own paragraph holding an absolute image address at the media host's
  // origin, in list order. `number` picks the board address /service/board/park/<number>, so two
  // articles in one test need different numbers. The fixed time 2023-05-01 12:34:56 shows in the
  // transcript as 1682912096.0, that instant read at UTC+9.
  std::string article_with(const std::vector<std::string>& image_paths, int number = 1) {
    std::string body;
    for (const auto& path : image_paths) {
      body += "<p><img src=\"" + server.origin() + path + "\"/></p>";
    }
    return site.add_article({"/service/board/park/" + std::to_string(number),
                             {"사진 글"},
                             "2023-05-01 12:34:56",
                             body});
  }
};

TEST_F(MediaCli, DownloadReplacesTheFileOnlyWithAWholeBody) {
  std::string url = site.add_media("/media/photo.jpg", "new photo bytes");
  fs::path file = dir.write("photo.jpg", "old photo");
  // The 0600 mode is checked again after the download: replacing the contents must keep the file's
  // mode.
  fs::permissions(file, fs::perms(0600));
  ProcessResult r = run({"download", url, "photo.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(file), "new photo bytes");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  // Only the configuration and the target remain, so the download left no temporary file next to
  // the target.
  EXPECT_EQ(names_in(dir.path()), (Texts{"info.conf", "photo.jpg"}));
}

TEST_F(MediaCli, AFailedDownloadLeavesTheFileExactlyAsItWas) {
  site.add_media("/media/missing.jpg", "<html>not found</html>", 404);
  site.add_media("/media/gone.jpg", "<html>gone</html>", 410);
  site.add_media("/media/error.jpg", "<html>oops</html>", 503);
  serve_cut("/media/dropped.jpg", 100000, 0);
  serve_cut("/media/cut.jpg", 100000, 30000);
  const std::string o = server.origin();
  // The expected message for this address is libcurl's connection-refused text, so the port must
  // refuse connections.
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x.jpg";
  struct Case {
    std::string url;
    std::string error;  // the one error line, whole ({*}: a duration in libcurl's words)
    std::vector<std::string> wrapper;
  } cases[] = {
      {o + "/media/missing.jpg",
       "ferry: error: GET " + o + "/media/missing.jpg failed: the server answered with status 404",
       {}},
      {o + "/media/gone.jpg",
       "ferry: error: GET " + o + "/media/gone.jpg failed: the server answered with status 410",
       {}},
      {o + "/media/error.jpg",
       "ferry: error: GET " + o + "/media/error.jpg failed: the server answered with status 503",
       {}},
      {o + "/media/dropped.jpg",
       "ferry: error: GET " + o +
           "/media/dropped.jpg failed: transfer closed with 100000 bytes remaining to read",
       {}},
      {o + "/media/cut.jpg",
       "ferry: error: GET " + o +
           "/media/cut.jpg failed: transfer closed with 70000 bytes remaining to read",
       {}},
      {refused,
       "ferry: error: GET " + refused + " failed: Failed to connect to 127.0.0.1 port " +
           refused.substr(refused.rfind(':') + 1, refused.find("/x.jpg") - refused.rfind(':') - 1) +
           " after {*} ms: Couldn't connect to server",
       {}},
      // A file-size limit (the big body does not fit) is a failed download like any other.
      {o + "/media/big.jpg",
       "ferry: error: GET " + o +
           "/media/big.jpg failed: cannot write the reply to the file: File too large",
       {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\""}},
  };
  // Registered after the table is built; the path only has to exist before the loop runs its
  // download.
  site.add_media("/media/big.jpg", std::string(1 << 20, 'B'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case starts from the same contents and a 0640 mode, so no case passes on what the case
    // before it left.
    fs::path file = dir.write("photo.jpg", "old photo");
    fs::permissions(file, fs::perms(0640));
    ProcessOptions wrapped = options();
    wrapped.wrapper = c.wrapper;
    // Only the wrapper differs from the default options; an empty wrapper starts the binary
    // directly.
    ProcessResult r = run({"download", c.url, "photo.jpg"}, wrapped);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Standard error must be exactly the one error line and its line feed, with no progress or
    // warning text around it.
    EXPECT_TRUE(whole_text_matches(c.error + "\n", r.err));
    EXPECT_EQ(read_file(file), "old photo");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    EXPECT_EQ(names_in(dir.path()), (Texts{"info.conf", "photo.jpg"})) << "no temporary file";
  }
}

TEST_F(MediaCli, MigrateCanPublishWithMissingMediaLeftAtTheirAddress) {
  site.add_media("/media/gone.png", "<html>not found</html>", 404);
  site.add_media("/media/here.png", "PNG");
  const std::string gone_tag = "<img src=\"" + server.origin() + "/media/gone.png\"/>";
  std::string url = article_with({"/media/gone.png", "/media/here.png"});

  // Without --keep-missing-media, one missing medium fails the whole article: exit 1, and the
  // transcript's last line holds the 404.
  ProcessResult strict = run({"migrate", "--to", "tistory-api", url});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.out, "\n" + url + " 파싱중..\n사진 글 1682912096.0\n오류 발생 GET " +
                            server.origin() +
                            "/media/gone.png failed: the server answered with status 404\n");
  EXPECT_EQ(strict.err, "ferry: " + url + ": " + server.origin() +
                            "/media/gone.png: the server answered with status 404\nferry: error: "
                            "1 of 1 article was not published: " +
                            url + "\n");
  EXPECT_TRUE(blog.posts().empty());
  // The reachable medium is not uploaded either, since the article failed before anything went up.
  EXPECT_TRUE(blog.attachments().empty()) << "nothing goes up for an error page";

  // With the flag, the 404 turns into a warning on standard error. The missing image keeps its
  // original tag in the post, and only here.png is uploaded, its replacer put in the content.
  ProcessResult kept = run({"migrate", "--to", "tistory-api", "--keep-missing-media", url});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err,
            "ferry: warning: media left at their original address, gone from their "
            "host: " +
                server.origin() + "/media/gone.png (404)\n");
  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].content.find(gone_tag), std::string::npos) << posts[0].content;
  ASSERT_EQ(blog.attachments().size(), 1u);
  EXPECT_EQ(blog.attachments()[0].file_name, "here.png");
  EXPECT_NE(posts[0].content.find(blog.attachments()[0].replacer), std::string::npos);
  // The strict run's empty leftover was replaced by the kept medium's, which went again.
  EXPECT_EQ(names_in(dir / "ferry-staging"), Texts{});
}

TEST_F(MediaCli, MigrateAllRecordsTheMediaLeftAtTheirAddress) {
  site.add_media("/media/gone.png", "<html>gone</html>", 410);
  site.add_media("/media/broken.png", "<html>oops</html>", 500);
  std::string kept = article_with({"/media/gone.png"}, 1);
  // Two articles at different board addresses, one per medium, and one list page naming both in
  // order.
  std::string failed = article_with({"/media/broken.png"}, 2);
  site.set_list_pages({{"/service/board/park/1", "/service/board/park/2"}});
  // The password comes on standard input with its line feed, as --password-stdin reads it.
  ProcessResult r = run({"migrate", "--to", "tistory-api", "--all", "--user", "myid",
                         "--password-stdin", "--keep-missing-media"},
                        "pw-s3cret!\n");
  EXPECT_EQ(r.status, 1) << "the 500 still fails its article\n" << r.err;
  const std::string broken =
      server.origin() + "/media/broken.png: the server answered with status 500";
  EXPECT_EQ(blog.posts().size(), 1u);
  EXPECT_EQ(r.err, "ferry: warning: media left at their original address, gone from their host: " +
                       server.origin() + "/media/gone.png (410)\n[1/2] " + kept +
                       " … published as https://myblog.tistory.com/1\n[2/2] " + failed +
                       " … failed: " + broken + "\nferry: " + failed + ": " + broken +
                       "\nferry: published 1, refused 0, failed 1, skipped 0, pending 0\n");
  Texts published, failures;
  // Only lines with a tab-delimited published or failed outcome are kept, which leaves out the
  // header and the pending lines. The published line's detail carries the kept medium's address
  // and status; the failed one's carries the GET failure after "reply:".
  for (const std::string& line : split_lines(read_file(dir / "ferry-journal.tsv"))) {
    if (line.find("\tpublished\t") != std::string::npos) published.push_back(line);
    if (line.find("\tfailed\t") != std::string::npos) failures.push_back(line);
  }
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(whole_text_matches("{*}\t" + kept +
                                     "\tpublished\thttps://myblog.tistory.com/1; media left at "
                                     "their original address: " +
                                     server.origin() +
                                     "/media/gone.png (410)\thttps://myblog.tistory.com",
                                 published[0]));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(whole_text_matches("{*}\t" + failed + "\tfailed\treply: GET " + server.origin() +
                                     "/media/broken.png failed: the server answered with status "
                                     "500\thttps://myblog.tistory.com",
                                 failures[0]));
}

}  // namespace
}  // namespace ferry::testing
