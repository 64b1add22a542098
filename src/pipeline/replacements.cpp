#include "pipeline/replacements.hpp"

#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "pipeline/media_scan.hpp"

namespace ferry::pipeline {
namespace {

// The distinct texts of a list, each with the index of its first appearance in `distinct`.
struct Distinct {
  std::vector<std::string_view> texts;
  std::vector<std::size_t> index_of;  // for each input, its index in `texts`
};

Distinct distinct(const std::vector<std::string_view>& inputs) {
  Distinct d;
  std::unordered_map<std::string_view, std::size_t> seen;
  d.index_of.reserve(inputs.size());
  for (std::string_view text : inputs) {
    auto [it, added] = seen.emplace(text, d.texts.size());
    if (added) d.texts.push_back(text);
    d.index_of.push_back(it->second);
  }
  return d;
}

// A trie of patterns that tells, for a position of a text, which patterns begin there. Walking is
// bounded by a budget of steps, so that hostile inputs (long runs that match long pattern
// prefixes at many positions) give up instead of growing quadratic.
class PrefixTrie {
 public:
  explicit PrefixTrie(const std::vector<std::string_view>& patterns) {
    std::size_t size = 1;
    for (std::string_view p : patterns) size += p.size();
    nodes_.reserve(size);
    nodes_.emplace_back();
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      int node = 0;
      for (char c : patterns[p]) node = child_or_new(node, static_cast<unsigned char>(c));
      nodes_[static_cast<std::size_t>(node)].pattern = static_cast<int>(p);
    }
  }

  // Calls `found(pattern)` for each pattern that `text` holds at `pos`, shortest first, and
  // subtracts the steps taken from `budget`. Returns false when the budget ran out.
  template <class Found>
  bool walk(std::string_view text, std::size_t pos, std::size_t& budget, Found&& found) const {
    int node = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
      if (budget == 0) return false;
      --budget;
      node = child(node, static_cast<unsigned char>(text[i]));
      if (node < 0) return true;
      int pattern = nodes_[static_cast<std::size_t>(node)].pattern;
      if (pattern >= 0) found(static_cast<std::size_t>(pattern));
    }
    return true;
  }

 private:
  struct Node {
    int first_child = -1;
    int next_sibling = -1;
    int pattern = -1;
    unsigned char byte = 0;
  };

  int child(int node, unsigned char byte) const {
    for (int c = nodes_[static_cast<std::size_t>(node)].first_child; c >= 0;
         c = nodes_[static_cast<std::size_t>(c)].next_sibling) {
      if (nodes_[static_cast<std::size_t>(c)].byte == byte) return c;
    }
    return -1;
  }

  int child_or_new(int node, unsigned char byte) {
    int found = child(node, byte);
    if (found >= 0) return found;
    Node fresh;
    fresh.byte = byte;
    fresh.next_sibling = nodes_[static_cast<std::size_t>(node)].first_child;
    nodes_.push_back(fresh);
    int index = static_cast<int>(nodes_.size() - 1);
    nodes_[static_cast<std::size_t>(node)].first_child = index;
    return index;
  }

  std::vector<Node> nodes_;
};

// Walking budget: generous for real bodies, where a walk from a "<" ends after a few bytes
// unless a needle starts there.
std::size_t walk_budget(std::size_t text_size, std::size_t patterns_size) {
  return 4 * text_size + 4 * patterns_size + 4096;
}

// Whether the one-pass conditions hold (see the header): needles in angle brackets; replacers
// non-empty, without angle brackets, and inside no needle.
bool one_pass_holds(const std::vector<Replacement>& replacements, const Distinct& needles) {
  std::vector<std::string_view> replacer_texts;
  for (const Replacement& r : replacements) {
    if (r.needle.empty() || r.needle.front() != '<' || r.needle.back() != '>') return false;
    if (r.replacer.empty() || r.replacer.find_first_of("<>") != std::string::npos) return false;
    replacer_texts.push_back(r.replacer);
  }
  Distinct replacers = distinct(replacer_texts);
  std::size_t needles_size = 0;
  for (std::string_view n : needles.texts) needles_size += n.size();
  if (replacers.texts.size() <= 16) {  // few: plain searches cost less than a trie
    for (std::string_view needle : needles.texts) {
      for (std::string_view r : replacers.texts) {
        if (needle.find(r) != std::string_view::npos) return false;
      }
    }
    return true;
  }
  bool starts[256] = {};
  std::size_t patterns_size = 0;
  for (std::string_view r : replacers.texts) {
    starts[static_cast<unsigned char>(r.front())] = true;
    patterns_size += r.size();
  }
  const PrefixTrie trie(replacers.texts);
  std::size_t budget = walk_budget(needles_size, patterns_size);
  for (std::string_view needle : needles.texts) {
    for (std::size_t pos = 0; pos < needle.size(); ++pos) {
      if (!starts[static_cast<unsigned char>(needle[pos])]) continue;
      bool inside = false;
      if (!trie.walk(needle, pos, budget, [&](std::size_t) { inside = true; })) return false;
      if (inside) return false;
    }
  }
  return true;
}

// The occurrences of each distinct needle in `text` (start positions, ascending); nothing when
// the walk ran over its budget or found more than real bodies hold (which keeps the memory
// bounded). Every needle begins with "<".
std::optional<std::vector<std::vector<std::size_t>>> occurrences(std::string_view text,
                                                                 const Distinct& needles) {
  std::size_t patterns_size = 0;
  for (std::string_view n : needles.texts) patterns_size += n.size();
  const PrefixTrie trie(needles.texts);
  std::size_t budget = walk_budget(text.size(), patterns_size);
  std::vector<std::vector<std::size_t>> found(needles.texts.size());
  std::size_t room = text.size() / 8 + 2 * needles.texts.size();
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* at = begin; at < end;) {
    at = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
    if (at == nullptr) break;
    std::size_t pos = static_cast<std::size_t>(at - begin);
    bool crowded = false;
    auto note = [&](std::size_t p) {
      if (room == 0) {
        crowded = true;
        return;
      }
      --room;
      found[p].push_back(pos);
    };
    if (!trie.walk(text, pos, budget, note) || crowded) return std::nullopt;
    ++at;
  }
  return found;
}

// The sequential turns made on the original text: each turn takes, left to right, the
// occurrences of its needle that overlap neither an earlier pick of the same turn nor anything an
// earlier turn replaced. Returns the text with every pick replaced.
std::string one_pass(std::string_view text, const std::vector<Replacement>& replacements,
                     const Distinct& needles, const std::vector<std::vector<std::size_t>>& found) {
  struct Claim {
    std::size_t end;
    std::size_t replacement;
  };
  std::map<std::size_t, Claim> claimed;  // start -> claim; the claims never overlap
  auto overlaps_claim = [&](std::size_t start, std::size_t stop) {
    auto after = claimed.lower_bound(stop);  // the first claim that begins at or after `stop`
    if (after == claimed.begin()) return false;
    --after;  // the last claim that begins before `stop`; it ends last among those
    return after->second.end > start;
  };
  for (std::size_t r = 0; r < replacements.size(); ++r) {
    std::size_t length = replacements[r].needle.size();
    for (std::size_t start : found[needles.index_of[r]]) {
      // An earlier pick of this turn is a claim too, so this also keeps the picks apart.
      if (overlaps_claim(start, start + length)) continue;
      claimed.emplace(start, Claim{start + length, r});
    }
  }
  std::size_t size = text.size();
  for (const auto& [start, claim] : claimed) {
    size += replacements[claim.replacement].replacer.size();
    size -= claim.end - start;
  }
  std::string out;
  out.reserve(size);
  std::size_t copied = 0;
  for (const auto& [start, claim] : claimed) {
    out.append(text.substr(copied, start - copied));
    out.append(replacements[claim.replacement].replacer);
    copied = claim.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string replace_sequentially(std::string_view text,
                                 const std::vector<Replacement>& replacements) {
  std::string out(text);
  for (const Replacement& r : replacements) replace_all(out, r.needle, r.replacer);
  return out;
}

std::string apply_replacements(std::string_view text, const std::vector<Replacement>& replacements,
                               ReplaceMethod* method) {
  if (method != nullptr) *method = ReplaceMethod::one_pass;
  if (replacements.empty()) return std::string(text);
  std::vector<std::string_view> needle_texts;
  needle_texts.reserve(replacements.size());
  for (const Replacement& r : replacements) needle_texts.push_back(r.needle);
  const Distinct needles = distinct(needle_texts);
  if (one_pass_holds(replacements, needles)) {
    if (auto found = occurrences(text, needles)) {
      return one_pass(text, replacements, needles, *found);
    }
  }
  if (method != nullptr) *method = ReplaceMethod::sequential;
  return replace_sequentially(text, replacements);
}

std::string place_references(std::string_view body, const PlacedMedia& media) {
  std::vector<Replacement> replacements;
  replacements.reserve(media.stored.size());
  for (const StoredMedium& medium : media.stored) {
    replacements.push_back({medium.markup, medium.reference});
  }
  return apply_replacements(body, replacements);
}

}  // namespace ferry::pipeline
