#include "platform/html/detail/open_elements.hpp"

#include <algorithm>

namespace ferry::html::detail {

bool OpenElements::start(const std::string& name, bool self_closing) {
  if (in_foreign() && !is_integration_point(stack_.back())) {
    if (!leaves_foreign_content(name)) {
      if (!self_closing) push(name, stack_.back().space);
      return false;
    }
    while (in_foreign() && !is_integration_point(stack_.back())) pop();
  }
  if (is_foreign_root(name)) {
    if (!self_closing) push(name, name == "svg" ? Space::svg : Space::math);
    return false;
  }
  if (is_void(name) || name == "html" || name == "head" || name == "body") return false;
  if (is_raw_text(name)) return true;

  if (closes_p(name)) close_in_scope("p", {"button"});
  if (is_heading(name) && !stack_.empty() && is_html(stack_.back()) &&
      is_heading(stack_.back().name)) {
    pop();
  }
  if (name == "li") {
    close_item({"li"});
  } else if (name == "dd" || name == "dt") {
    close_item({"dd", "dt"});
  } else if (name == "option" || name == "optgroup") {
    if (top_is("option")) pop();
    if (name == "optgroup" && top_is("optgroup")) pop();
  } else if (name == "a" || name == "nobr") {
    close_formatting(name);
  } else if (name == "button") {
    close_in_scope("button", {});
  } else if (name == "select") {
    if (close_in_scope("select", {})) return false;  // a nested select ends the open one
  } else if (name == "form") {
    if (nearest("form") != kNone) return false;  // ignored while a form is open
  } else if (one_of(name, {"tr", "td", "th", "tbody", "thead", "tfoot", "caption", "colgroup"})) {
    if (!enter_table_context(name)) return false;
  }
  push(name, Space::html);
  return false;
}

void OpenElements::end(const std::string& name) {
  // Inside svg or math an end tag closes the nearest foreign element of its name.
  if (in_foreign()) {
    const long long foreign = std::max(nearest(name, Space::svg), nearest(name, Space::math));
    if (foreign != kNone && foreign > top(html_)) {
      pop_to(foreign);
      return;
    }
  }
  if (is_void(name) || name == "html" || name == "head" || name == "body") return;
  if (name == "form") {
    const long long at = nearest("form");
    if (at != kNone) remove_form(at);
    return;
  }
  if (name == "p") {
    close_in_scope("p", {"button"});
    return;
  }
  if (is_heading(name)) {
    long long at = kNone;
    for (const char* h : {"h1", "h2", "h3", "h4", "h5", "h6"}) at = std::max(at, nearest(h));
    if (at != kNone && at > top(boundaries_)) pop_to(at);
    return;
  }
  if (name == "li") {
    close_in_scope("li", {"ol", "ul"});
    return;
  }
  if (one_of(name, {"tr", "td", "th", "tbody", "thead", "tfoot", "caption", "colgroup", "table"})) {
    const long long at = nearest(name);
    const long long wall = std::max(nearest("table"), nearest("template"));
    if (at != kNone && (at >= wall)) pop_to(at);
    return;
  }
  if (is_special(Open{name, Space::html})) {
    close_in_scope(name, {});
    return;
  }
  close_formatting(name);
}

long long OpenElements::nearest(std::string_view name, Space space) const {
  const auto& names = positions_[static_cast<std::size_t>(space)];
  auto it = names.find(name);
  return it == names.end() ? kNone : top(it->second);
}

std::vector<long long>& OpenElements::positions_of(std::string_view name, Space space) {
  auto& names = positions_[static_cast<std::size_t>(space)];
  auto it = names.find(name);
  if (it == names.end()) it = names.emplace(std::string(name), std::vector<long long>{}).first;
  return it->second;
}

bool OpenElements::top_is(std::string_view name) const {
  return !stack_.empty() && is_html(stack_.back()) && stack_.back().name == name;
}

void OpenElements::push(const std::string& name, Space space) {
  Entry e;
  e.name = name;
  e.space = space;
  e.special = is_special(e);
  e.boundary = is_scope_boundary(e);
  // A li, dd or dt start tag looks past address, div and p only.
  e.item_stop = e.special && !(is_html(e) && one_of(name, {"address", "div", "p"}));
  const auto at = static_cast<long long>(stack_.size());
  positions_of(name, space).push_back(at);
  if (e.special) specials_.push_back(at);
  if (e.boundary) boundaries_.push_back(at);
  if (e.item_stop) item_stops_.push_back(at);
  if (is_html(e)) html_.push_back(at);
  stack_.push_back(std::move(e));
  ++live_;
  deepest_ = std::max(deepest_, live_);
}

void OpenElements::pop() {
  const Entry& e = stack_.back();
  const auto at = static_cast<long long>(stack_.size() - 1);
  if (e.live) {
    positions_of(e.name, e.space).pop_back();
    --live_;
  }
  for (std::vector<long long>* list : {&specials_, &boundaries_, &item_stops_, &html_}) {
    if (top(*list) == at) list->pop_back();
  }
  stack_.pop_back();
}

// Pops the element at `at` and every element above it.
void OpenElements::pop_to(long long at) {
  while (static_cast<long long>(stack_.size()) > at) pop();
}

// A form end tag takes the form off the stack and leaves what was opened inside it.
void OpenElements::remove_form(long long at) {
  Entry& e = stack_[static_cast<std::size_t>(at)];
  e.live = false;
  positions_of(e.name, e.space).pop_back();
  --live_;
}

// Closes the nearest open `name` unless a scope boundary (or one of `extra`) lies between;
// returns whether it did.
bool OpenElements::close_in_scope(std::string_view name,
                                  std::initializer_list<std::string_view> extra) {
  const long long at = nearest(name);
  if (at == kNone) return false;
  long long wall = top(boundaries_);
  for (std::string_view other : extra) wall = std::max(wall, nearest(other));
  if (wall > at) return false;
  pop_to(at);
  return true;
}

// Closes the nearest open one of `names` unless a special element other than address, div
// and p lies between (the rule of a li, dd or dt start tag).
void OpenElements::close_item(std::initializer_list<std::string_view> names) {
  long long at = kNone;
  for (std::string_view n : names) at = std::max(at, nearest(n));
  if (at != kNone && at >= top(item_stops_)) pop_to(at);
}

// Closes the nearest open `name` when no special element lies between.
void OpenElements::close_formatting(std::string_view name) {
  const long long at = nearest(name);
  if (at != kNone && at >= top(specials_)) pop_to(at);
}

// A table part's start tag: closes what lies above its context (the table for a section,
// caption or colgroup; the section or table for a row; the row, section or table for a cell);
// returns false when no table is open (the parser ignores the tag).
bool OpenElements::enter_table_context(std::string_view name) {
  long long at = std::max(nearest("table"), nearest("template"));
  if (name == "tr" || name == "td" || name == "th") {
    for (const char* section : {"tbody", "thead", "tfoot"}) at = std::max(at, nearest(section));
  }
  if (name == "td" || name == "th") at = std::max(at, nearest("tr"));
  if (at == kNone) return false;
  const std::string context = stack_[static_cast<std::size_t>(at)].name;
  pop_to(at + 1);
  // The parser adds the section and the row that a row or a cell leaves out.
  if ((name == "tr" || name == "td" || name == "th") && context == "table") {
    push("tbody", Space::html);
  }
  if ((name == "td" || name == "th") && context != "tr") push("tr", Space::html);
  return true;
}

}  // namespace ferry::html::detail
