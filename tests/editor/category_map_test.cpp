// The boards' categories on the blog: each name of the file found in the blog's category tree
// by its label ("Parent/Child") or its name, to the category's id; a name the blog lacks, or one
// that several categories share, refused with the file, the line and the blog's categories.
#include "editor/category_map.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "editor/replies.hpp"
#include "support/failure.hpp"

namespace ferry::testing {
namespace {

// A tree as read_category_tree flattens it: 클리앙 (its child Photos & Video, labelled by the
// blog, and that one's child 원본, without a label), 일상, and a second 원본 under 일상.
const std::vector<editor::Category> kTree = editor::read_category_tree(
    R"({"categories":[{"id":403929,"name":"클리앙","label":"클리앙","children":[)"
    R"({"id":403930,"name":"Photos & Video","label":"클리앙/Photos & Video","children":[)"
    R"({"id":"403932","name":"원본"}]}]},)"
    R"({"id":"403931","name":"일상","label":"일상","children":[{"id":7,"name":"원본"}]},)"
    R"({"id":8,"name":"모두의공원","label":"모두의공원"}]})");

TEST(CategoryMap, EachCategoryIsWrittenByItsLabelOrItsPath) {
  EXPECT_EQ(
      editor::category_labels(kTree),
      (std::vector<std::string>{"클리앙", "클리앙/Photos & Video", "클리앙/Photos & Video/원본",
                                "일상", "일상/원본", "모두의공원"}));
  EXPECT_TRUE(editor::category_labels({}).empty());
}

TEST(CategoryMap, EachBoardGetsTheIdOfItsCategoryByLabelOrName) {
  const settings::BoardCategories file = settings::parse_board_categories(
      "park = 모두의공원\n"
      "cm_photo = 클리앙/Photos & Video\n"
      "cm_video = Photos & Video\n"
      "kin = 일상/원본\n"
      "top = 클리앙\n"
      "deep = 클리앙/Photos & Video/원본\n",
      "boards.txt");
  EXPECT_EQ(editor::category_ids(file, kTree), (editor::CategoryIds{{"park", 8},
                                                                    {"cm_photo", 403930},
                                                                    {"cm_video", 403930},
                                                                    {"kin", 7},
                                                                    {"top", 403929},
                                                                    {"deep", 403932}}));
  EXPECT_TRUE(editor::category_ids(settings::parse_board_categories("", "f"), kTree).empty());
}

TEST(CategoryMap, ANameTheBlogDoesNotTellIsRefusedNamingTheBlogsCategories) {
  const std::string all =
      "the blog's categories: '클리앙', '클리앙/Photos & Video', '클리앙/Photos & Video/원본', "
      "'일상', '일상/원본', '모두의공원'";
  struct Case {
    std::string text;
    std::vector<editor::Category> tree;
    std::string error;
  } cases[] = {
      {"park = 여행\n", kTree,
       "settings: boards.txt: the blog has no category '여행' (line 1); nothing was sent; " + all},
      // Every name it lacks, in the file's order; names are compared as written.
      {"# boards\nzz = 맛집\npark = 모두의공원\naa = 여행\nbb = 일상 \ncc = 클리앙 / Photos & "
       "Video",
       kTree,
       "settings: boards.txt: the blog has no category '맛집' (line 2), '여행' (line 4), "
       "'클리앙 / Photos & Video' (line 6); nothing was sent; " +
           all},
      {"park = photos & video", kTree,
       "settings: boards.txt: the blog has no category 'photos & video' (line 1); nothing was "
       "sent; " +
           all},
      {"park = 일상",
       {},
       "settings: boards.txt: the blog has no category '일상' (line 1); nothing was sent; the "
       "blog's categories: none"},
      {"park = 모두의공원\nkin = 원본\n", kTree,
       "settings: boards.txt: line 2: the blog has 2 categories named '원본' ('클리앙/Photos & "
       "Video/원본', '일상/원본'): write the one meant by its label"},
      {"park = x", editor::read_category_tree(R"({"categories":[{"id":"x-1","name":"x"}]})"),
       "reply: the category tree gives the category 'x' the id 'x-1', not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const settings::BoardCategories file = settings::parse_board_categories(c.text, "boards.txt");
    EXPECT_EQ(failure_of([&] { (void)editor::category_ids(file, c.tree); }), c.error);
  }
}

}  // namespace
}  // namespace ferry::testing
