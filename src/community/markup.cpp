/*
 * Describes the site's article bodies once for the pipeline, and builds an article key by joining
 * board and number with no checks.
 */
#include "community/markup.hpp"

namespace ferry::community {

std::shared_ptr<const pipeline::BodyMarkup> body_markup() {
  // A function-local static, so the description is built on the first call and every later call
  // shares that same object.
  static const std::shared_ptr<const pipeline::BodyMarkup> markup =
      std::make_shared<const pipeline::BodyMarkup>(pipeline::BodyMarkup::Parts{
          R"(<span\sclass=\"fr-video.*?\n?.*?\n?.*?\n?.*?<\/span>)",
          {"span", "fr-video"},
          {"a", "image_url"},
          {"div", "post_article"},
      });
  return markup;
}

std::string article_key(std::string_view board, std::string_view number) {
  std::string key = "clien-";
  key += board;
  key += '-';
  key += number;
  return key;
}

}  // namespace ferry::community
