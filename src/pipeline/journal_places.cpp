// Resolving places: what the journal's lines say of one place (Snapshot::for_place, and the
// run's own place when it opens the journal), or of many in one pass (Snapshot::for_places).
#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pipeline/journal.hpp"
#include "pipeline/journal_detail.hpp"
#include "platform/text/text.hpp"

namespace ferry::pipeline {
namespace detail {
namespace {

// Whether the address `address` is at `place`: the same host, and the same port where both
// name one.
bool same_place(const HostPort& address, const HostPort& place) {
  return address.host == place.host &&
         (address.port.empty() || place.port.empty() || address.port == place.port);
}

// What one line does to an article's state for a place.
enum class Effect { apply, as_pending, forget, none };

class Resolver {
 public:
  Resolver(const std::vector<JournalLine>& lines, const Place& place) : place_(place) {
    here_ = host_port(place.origin).value_or(HostPort{});
    // Each other place once, however many lines name it.
    std::set<std::string_view> seen;
    for (const JournalLine& line : lines) {
      if (!line.place || *line.place == kEveryPlace || *line.place == place.origin) continue;
      if (!seen.insert(*line.place).second) continue;
      if (std::optional<HostPort> other = host_port(*line.place)) others_.push_back(*other);
    }
  }

  Effect effect(const JournalLine& line) const {
    if (line.place) {
      return *line.place == kEveryPlace || *line.place == place_.origin ? Effect::apply
                                                                        : Effect::none;
    }
    if (line.state != LedgerState::done) return Effect::apply;
    std::string_view detail = text::trim_ascii_blanks(line.detail);
    std::optional<HostPort> at = host_port(detail.substr(0, detail.find_first_of("; ")));
    if (!at) return place_.claims_unaddressed ? Effect::apply : Effect::forget;
    if (same_place(*at, here_)) return Effect::apply;
    for (const HostPort& other : others_) {
      if (same_place(*at, other)) return Effect::forget;
    }
    return Effect::as_pending;  // published somewhere no place knows: looked up before posting
  }

 private:
  const Place& place_;
  HostPort here_;
  std::vector<HostPort> others_;
};

// Keeps, for an article that turns pending, the time of the line that made it so, and forgets
// it once the article is anything else.
void set_state(PlaceStates& out, const JournalLine& line, LedgerState state) {
  auto known = out.states.find(line.address);
  if (state != LedgerState::started) {
    out.since.erase(line.address);
  } else if (known == out.states.end() || known->second != LedgerState::started) {
    out.since[line.address] = line.time;
  }
  out.states[line.address] = state;
  out.last[line.address] = &line;
}

}  // namespace

PlaceStates resolve(const std::vector<JournalLine>& lines, const Place& place) {
  PlaceStates out;
  const Resolver resolver(lines, place);
  for (const JournalLine& line : lines) {
    switch (resolver.effect(line)) {
      case Effect::apply:
        set_state(out, line, line.state);
        break;
      case Effect::as_pending:
        set_state(out, line, LedgerState::started);
        break;
      case Effect::forget:
        out.states.erase(line.address);
        out.since.erase(line.address);
        out.last.erase(line.address);
        break;
      case Effect::none:
        break;
    }
  }
  return out;
}

namespace {

// Every place's states in one pass over the lines (Snapshot::for_places). What a line does to an
// article is the same at most places: a line for one place touches that place alone, and a line
// for every place (a "*" line, a four-field line) touches the others all alike, all but the few
// its address names. So each article keeps one state for "everywhere else" and a state of its
// own for each place a line of that place (or its address) touched since the last line that
// made them all alike again; a line's cost does not grow with the number of places. The rules
// are the Resolver's, for each place at once.
class AllPlaces {
 public:
  AllPlaces(const std::vector<JournalLine>& lines, const std::vector<Place>& places,
            const std::vector<std::string>& named)
      : places_(places) {
    index_.reserve(places.size());
    for (std::uint32_t i = 0; i < places.size(); ++i) {
      index_.emplace(places[i].origin, i);
      if (std::optional<HostPort> at = host_port(places[i].origin)) {
        by_host_[at->host].push_back({at->port, i});
      }
      if (places[i].claims_unaddressed) claimers_.push_back(i);
    }
    for (const std::string& origin : named) {
      if (std::optional<HostPort> at = host_port(origin))
        named_by_host_[at->host].push_back(at->port);
    }
    articles_.reserve(lines.size() / 2 + 1);
    for (const JournalLine& line : lines) read(line);
  }

  std::vector<std::vector<PlaceEntry>> result() const {
    std::vector<std::vector<PlaceEntry>> out(places_.size());
    std::vector<std::size_t> stamp(places_.size(), 0);  // article index + 1 of its own state
    for (std::size_t a = 0; a < articles_.size(); ++a) {
      const Article& article = articles_[a];
      for (const Own& own : article.own) {
        const JournalLine* last = std::max(own.state.last, article.everywhere.last);
        out[own.place].push_back({last, own.state.state, own.state.since});
        stamp[own.place] = a + 1;
      }
      if (!article.everywhere.known) continue;
      for (std::size_t p = 0; p < places_.size(); ++p) {
        if (stamp[p] == a + 1) continue;
        out[p].push_back(
            {article.everywhere.last, article.everywhere.state, article.everywhere.since});
      }
    }
    for (std::vector<PlaceEntry>& entries : out) {
      std::sort(entries.begin(), entries.end(),
                [](const PlaceEntry& x, const PlaceEntry& y) { return x.last < y.last; });
    }
    return out;
  }

 private:
  struct State {
    bool known = false;
    LedgerState state = LedgerState::started;
    const std::string* since = nullptr;
    const JournalLine* last = nullptr;
  };
  // An article's state at one place, apart from the others'. One that no line of its own has
  // touched since the last line for every place is pending (only a pending line leaves states
  // apart), and its last line is that line (the later of the two lines).
  struct Own {
    std::uint32_t place;
    State state;
    bool touched;  // by a line of its own since the last line for every place
  };
  struct Article {
    State everywhere;  // at each place without an Own
    std::vector<Own> own;
    std::vector<std::uint32_t> touched;  // indices into own
  };

  static std::uint64_t key(std::size_t article, std::uint32_t place) {
    return (static_cast<std::uint64_t>(article) << 32) | place;
  }

  // The state after `line` makes an article `state` where it was `before`.
  static State after(const State& before, const JournalLine& line, LedgerState state) {
    const std::string* since = nullptr;
    if (state == LedgerState::started) {
      since = before.known && before.state == LedgerState::started ? before.since : &line.time;
    }
    return {true, state, since, &line};
  }

  // `line` makes the article `state` at the place `place` alone.
  void at_one(std::size_t a, std::uint32_t place, const JournalLine& line, LedgerState state) {
    Article& article = articles_[a];
    auto [it, added] = own_.try_emplace(key(a, place), article.own.size());
    if (added) {
      article.own.push_back({place, article.everywhere, false});
    }
    Own& own = article.own[it->second];
    own.state = after(own.state, line, state);
    if (!own.touched) {
      own.touched = true;
      article.touched.push_back(static_cast<std::uint32_t>(it->second));
    }
  }

  // `line` makes the article `state` at every place, or forgets it there (nothing).
  void at_every(std::size_t a, const JournalLine& line, std::optional<LedgerState> state) {
    Article& article = articles_[a];
    if (state == LedgerState::started) {
      for (std::uint32_t i : article.touched) {
        Own& own = article.own[i];
        own.state = after(own.state, line, LedgerState::started);
        own.touched = false;
      }
      article.touched.clear();
      article.everywhere = after(article.everywhere, line, LedgerState::started);
      return;
    }
    // Any other state, or none, is the same everywhere: no place keeps its own.
    for (const Own& own : article.own) own_.erase(key(a, own.place));
    article.own.clear();
    article.touched.clear();
    article.everywhere = state ? after(article.everywhere, line, *state) : State{};
  }

  // The places whose origin has the host (and port) of `at`.
  std::vector<std::uint32_t> places_at(const HostPort& at) const {
    std::vector<std::uint32_t> found;
    auto candidates = by_host_.find(at.host);
    if (candidates == by_host_.end()) return found;
    for (const auto& [port, place] : candidates->second) {
      if (same_place(at, {at.host, port})) found.push_back(place);
    }
    return found;
  }

  // Whether a place the lines name has the host (and port) of `at`.
  bool named_at(const HostPort& at) const {
    auto candidates = named_by_host_.find(at.host);
    if (candidates == named_by_host_.end()) return false;
    return std::any_of(candidates->second.begin(), candidates->second.end(),
                       [&](const std::string& port) {
                         return same_place(at, {at.host, port});
                       });
  }

  void read(const JournalLine& line) {
    auto [found, added] = article_index_.try_emplace(line.address, articles_.size());
    if (added) articles_.emplace_back();
    const std::size_t a = found->second;
    if (line.place) {
      if (*line.place == kEveryPlace) return at_every(a, line, line.state);
      auto place = index_.find(*line.place);
      if (place != index_.end()) at_one(a, place->second, line, line.state);
      return;
    }
    if (line.state != LedgerState::done) return at_every(a, line, line.state);
    std::string_view detail = text::trim_ascii_blanks(line.detail);
    std::optional<HostPort> at = host_port(detail.substr(0, detail.find_first_of("; ")));
    if (!at) {
      // Published without an address: the claiming places' alone, forgotten elsewhere.
      at_every(a, line, std::nullopt);
      for (std::uint32_t place : claimers_) at_one(a, place, line, LedgerState::done);
      return;
    }
    // Published at the places of its address; elsewhere forgotten when a place the lines name
    // has that address (it went there), and pending when none does (looked up before posting).
    at_every(a, line,
             named_at(*at) ? std::nullopt : std::optional<LedgerState>(LedgerState::started));
    for (std::uint32_t place : places_at(*at)) at_one(a, place, line, LedgerState::done);
  }

  const std::vector<Place>& places_;
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::uint32_t>>> by_host_;
  std::unordered_map<std::string, std::vector<std::string>> named_by_host_;
  std::vector<std::uint32_t> claimers_;
  std::unordered_map<std::string_view, std::size_t> article_index_;
  std::vector<Article> articles_;
  std::unordered_map<std::uint64_t, std::size_t> own_;  // (article, place) to its Own
};

}  // namespace
}  // namespace detail

std::vector<std::string> Journal::Snapshot::places() const {
  std::vector<std::string> named;
  std::unordered_set<std::string_view> seen;
  for (const JournalLine& line : lines) {
    if (!line.place || *line.place == kEveryPlace) continue;
    if (seen.insert(*line.place).second) named.push_back(*line.place);
  }
  return named;
}

PlaceStates Journal::Snapshot::for_place(const Place& place) const {
  return detail::resolve(lines, place);
}

std::vector<std::vector<PlaceEntry>> Journal::Snapshot::for_places(
    const std::vector<Place>& places) const {
  return detail::AllPlaces(lines, places, this->places()).result();
}

}  // namespace ferry::pipeline
