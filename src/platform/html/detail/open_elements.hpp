#pragma once
// Internal to the HTML layer: the nesting estimate's model of the parser's stack of open
// elements (the rules it follows are listed in html_nesting.hpp).

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/html/detail/element_kinds.hpp"

namespace ferry::html::detail {

// The model of the stack of open elements. Every search runs in constant time: for each name,
// and for each kind of element that stops a search, the positions of the open ones are kept, so
// that a page cannot make the estimate itself slow.
class OpenElements {
 public:
  explicit OpenElements(std::size_t limit) : limit_(limit) {}

  bool over() const { return deepest_ > limit_; }
  std::size_t deepest() const { return deepest_; }
  bool in_foreign() const { return !stack_.empty() && stack_.back().space != Space::html; }

  // Handles a start tag; returns whether its content is raw text to be skipped.
  bool start(const std::string& name, bool self_closing);
  void end(const std::string& name);

 private:
  static constexpr long long kNone = -1;

  struct Entry : Open {
    bool special = false, boundary = false, item_stop = false, live = true;
  };

  static bool is_html(const Open& e) { return e.space == Space::html; }
  static long long top(const std::vector<long long>& positions) {
    return positions.empty() ? kNone : positions.back();
  }

  long long nearest(std::string_view name, Space space = Space::html) const;
  std::vector<long long>& positions_of(std::string_view name, Space space);
  bool top_is(std::string_view name) const;
  void push(const std::string& name, Space space);
  void pop();
  void pop_to(long long at);
  void remove_form(long long at);
  bool close_in_scope(std::string_view name, std::initializer_list<std::string_view> extra);
  void close_item(std::initializer_list<std::string_view> names);
  void close_formatting(std::string_view name);
  bool enter_table_context(std::string_view name);

  std::size_t limit_;
  std::size_t deepest_ = 0;
  std::size_t live_ = 0;  // open elements, a form taken off the stack not counted
  std::vector<Entry> stack_;
  // Names looked up as they are, without making a string of each.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  using Positions =
      std::unordered_map<std::string, std::vector<long long>, NameHash, std::equal_to<>>;
  std::array<Positions, 3> positions_;  // of the live elements, by name, for each Space
  std::vector<long long> specials_, boundaries_, item_stops_, html_;
};

}  // namespace ferry::html::detail
