// Reading a reply as JSON under the one bound on its nesting, and the readers that take it.
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blog/replies.hpp"
#include "editor/posting.hpp"
#include "editor/replies.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "wordpress/replies.hpp"

namespace ferry::testing {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

const std::string kSixteenMebibytes(16u << 20, '[');

// A text nested deeper than 512 levels is refused before it is parsed, however long; one nested
// exactly 512 deep is read. Brackets inside strings, escaped quotes included, do not count.
TEST(Json, NestingPast512IsRefusedAnd512IsRead) {
  EXPECT_EQ(json::kMaxDepth, 512);
  for (const std::string& deep : {kSixteenMebibytes, nested(513), nested(600, "1")}) {
    SCOPED_TRACE(deep.size());
    EXPECT_TRUE(json::too_deep(deep));
    EXPECT_EQ(json::read(deep), std::nullopt);
    EXPECT_FALSE(json::accepts(deep));
    EXPECT_EQ(failure_of([&] { (void)json::read(deep, "the reply"); }),
              "reply: the reply is nested more than 512 levels deep");
    EXPECT_EQ(failure_of([&] { (void)json::read(deep, "the message", Kind::system); }),
              "system: the message is nested more than 512 levels deep");
  }

  const std::string inner = "\"[[[\\\"[{\"";  // a string of brackets and an escaped quote
  const std::string deepest = nested(512, inner);
  EXPECT_FALSE(json::too_deep(deepest));
  EXPECT_TRUE(json::accepts(deepest));
  std::optional<nlohmann::json> read = json::read(deepest);
  ASSERT_TRUE(read.has_value());
  ASSERT_FALSE(read->is_discarded());
  EXPECT_EQ(json::dump(*read), deepest);
  EXPECT_EQ(json::dump(json::read(deepest, "the reply")), deepest);

  const std::string objects = "{\"a\":" + nested(510, "{\"b\":\"}}}\"}") + "}";
  EXPECT_FALSE(json::too_deep(objects));
  EXPECT_TRUE(json::read(objects).has_value());
  EXPECT_TRUE(json::too_deep("{\"a\":" + nested(511, "{}") + "}"));
}

// Not JSON reads as a discarded value, not as a refusal; a value is written on one line with
// invalid UTF-8 replaced, or indented when asked.
TEST(Json, NotJsonIsDiscardedAndValuesAreWrittenOnOneLine) {
  for (const std::string text : {"", "not json", "[1,", "]]]]", "{\"a\":\"\\\"}"}) {
    SCOPED_TRACE(text);
    std::optional<nlohmann::json> read = json::read(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->is_discarded());
    EXPECT_FALSE(json::accepts(text));
  }
  const nlohmann::json value = {{"a", std::string("b\xFF")}, {"n", 1}};
  EXPECT_EQ(json::dump(value), "{\"a\":\"b\xEF\xBF\xBD\",\"n\":1}");
  EXPECT_EQ(json::dump(value, 2), "{\n  \"a\": \"b\xEF\xBF\xBD\",\n  \"n\": 1\n}");
}

// Every reader of a service's reply takes the one bound, in its own words; 512 levels pass it
// and fail, if at all, for what they are.
TEST(Json, EveryReaderTakesTheOneBound) {
  StdoutCapture out;  // the blog's category list prints its entries
  struct Case {
    std::string reader;
    std::function<void(const std::string&)> read;
    std::string too_deep;    // what a text nested past 512 levels fails with
    std::string at_deepest;  // what a list nested 512 deep fails with
  } cases[] = {
      {"blog category list", [](const std::string& t) { (void)blog::read_category_list(t); },
       "reply: the category list reply is nested more than 512 levels deep",
       "reply: the category list reply: the document is not an object"},
      {"editor category tree", [](const std::string& t) { (void)editor::read_category_tree(t); },
       "reply: the category reply is nested more than 512 levels deep",
       "reply: the category reply is not a JSON object"},
      {"editor post list", [](const std::string& t) { (void)editor::read_post_list(t); },
       "reply: the post list is nested more than 512 levels deep",
       "reply: the post list is not a JSON object"},
      {"editor attachment", [](const std::string& t) { (void)editor::read_attachment(t); },
       "reply: the attachment reply is nested more than 512 levels deep",
       "reply: the attachment reply is not a JSON object"},
      {"wordpress post", [](const std::string& t) { (void)wordpress::read_post(t); },
       "reply: the reply is nested more than 512 levels deep",
       "reply: the reply is not a JSON object"},
      {"wordpress posts", [](const std::string& t) { (void)wordpress::read_posts(t); },
       "reply: the reply is nested more than 512 levels deep",
       "reply: entry 1 of the reply is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    EXPECT_EQ(failure_of([&] { c.read(kSixteenMebibytes); }), c.too_deep);
    EXPECT_EQ(failure_of([&] { c.read(nested(513)); }), c.too_deep);
    EXPECT_EQ(failure_of([&] { c.read(nested(512)); }), c.at_deepest);
  }
  // The readers that only tell whether a reply is of their kind find nothing in it.
  EXPECT_EQ(blog::post_url_of(kSixteenMebibytes), std::nullopt);
  EXPECT_EQ(wordpress::read_error(kSixteenMebibytes), std::nullopt);
  EXPECT_EQ(wordpress::read_index(kSixteenMebibytes), std::nullopt);
  const std::string deep_url = "{\"tistory\":{\"url\":\"u\",\"x\":" + nested(510) + "}}";
  EXPECT_EQ(blog::post_url_of(deep_url), "u");
  EXPECT_EQ(blog::post_url_of("{\"tistory\":{\"url\":\"u\",\"x\":" + nested(511) + "}}"),
            std::nullopt);
  EXPECT_TRUE(out.lines().empty());
}

}  // namespace
}  // namespace ferry::testing
