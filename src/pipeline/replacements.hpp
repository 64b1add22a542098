#pragma once
// Many plain-text replacements over one body, with the result of making them one after another.
//
// A destination whose references stand in the text (place_references) replaces each stored
// medium's markup by its reference, every occurrence, left to right, one medium after another.
// Done literally that is one pass over the whole body per medium;
// `apply_replacements` gives the same text in one pass whenever it can prove the passes do not
// interact, and makes them one by one otherwise.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/destination.hpp"

namespace ferry::pipeline {

// Every occurrence of `needle` becomes `replacer`.
struct Replacement {
  std::string_view needle;
  std::string replacer;
};

// How apply_replacements reached its result.
enum class ReplaceMethod {
  one_pass,    // all needles found in the original text, all replacements made at once
  sequential,  // one replace_all over the whole text per replacement
};

// The text that `replace_all(text, r.needle, r.replacer)` for each `r` of `replacements`, in
// order, leaves (see media_scan.hpp: left to right, without overlap, an empty needle replaces
// nothing). When `method` is given it is set to the way taken.
//
// The one pass is taken when every needle begins with "<" and ends with ">", and every replacer is
// non-empty, holds neither "<" nor ">" and occurs in no needle. Then an occurrence of a needle in
// the partly replaced text cannot begin or end inside a replacer, nor span one (it would hold
// it), so the occurrences each turn finds are those of the original text that no earlier turn
// has replaced; they are found once, by one walk over the text's "<" positions.
std::string apply_replacements(std::string_view text, const std::vector<Replacement>& replacements,
                               ReplaceMethod* method = nullptr);

// The literal method: one replace_all over the whole text per replacement, in order.
std::string replace_sequentially(std::string_view text,
                                 const std::vector<Replacement>& replacements);

// `body` with the markup of each stored medium of `media` replaced by its reference, every
// occurrence, one medium after another in the order stored (apply_replacements): for a
// destination whose references stand in the text in place of the media's markup.
std::string place_references(std::string_view body, const PlacedMedia& media);

}  // namespace ferry::pipeline
