// What a migrate run's end tells the member on the desktop (app::run_notice): each way a run
// ends, and the notice it calls for, whole, or none.
#include "app/run_notice.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/destination.hpp"
#include "platform/error.hpp"

namespace ferry::testing {
namespace {

// The place every case names; stopped() and the expected text for a run that published everything
// build their wording around it.
const std::string kPlace = "https://myblog.tistory.com";

// "SUMMARY | BODY", or "(none)".
std::string shown(const std::optional<desktop::Notification>& notice) {
  // Joins summary and body with " | " so that one string comparison checks the whole notice; no
  // notice shows as "(none)".
  return notice ? notice->summary + " | " + notice->body : "(none)";
}

// The whole notice a stop calls for: the summary names the place, and the body is `why` followed
// by the promise that the next run goes on.
std::string stopped(const std::string& why) {
  return "ferry needs you: publishing to " + kPlace + " stopped | " + why +
         ". The next run goes on where this one stopped.";
}

// A run that ended through its batch, signed in as tistory. The stop reason defaults to none, and
// what the stop awaits defaults to time, which calls for no notice.
app::RunEnd ended(pipeline::BatchTally tally, std::optional<std::string> stop = std::nullopt,
                  pipeline::Awaits awaits = pipeline::Awaits::time) {
  app::RunEnd end;
  end.where = kPlace;
  end.login = "tistory";
  end.batch = pipeline::BatchEnd{tally, std::move(stop), awaits, false};
  return end;
}

// A run that ended by an exception instead of a batch. `opening` marks a failure while the
// destination was opened, the case where a refused kept sign-in adds the `ferry login wordpress`
// hint.
app::RunEnd failed(std::exception_ptr failure, bool opening, const std::string& where = kPlace) {
  app::RunEnd end;
  end.where = where;
  end.login = "wordpress";
  end.failure = std::move(failure);
  end.failed_opening = opening;
  return end;
}

// Sets only published and skipped; the other counts keep BatchTally's defaults, which the cases
// below raise one at a time.
pipeline::BatchTally tally(int published, int skipped = 0) {
  pipeline::BatchTally t;
  t.published = published;
  t.skipped = skipped;
  return t;
}

TEST(RunNotice, EachEndAndTheNoticeItCallsFor) {
  const std::string captcha = "the blog asks for a captcha before the next post";
  struct Case {
    std::string name;
    app::RunEnd end;
    std::string expected;
  };
  // A notice comes only for a stop that awaits the member, for a run that published something and
  // left nothing to do, and for a refused run or a refused sign-in at opening. Any other refusal,
  // a network failure and a stop that awaits time stay silent.
  std::vector<Case> cases = {
      {"a stop that awaits the member", ended(tally(1), captcha, pipeline::Awaits::member),
       stopped(captcha)},
      {"a stop that awaits time alone", ended(tally(1), "the daily limit"), "(none)"},
      {"everything published, some earlier", ended(tally(2, 3)),
       "ferry: everything is published to " + kPlace +
           " | The run published the last article asked for (2 published this run); nothing "
           "is left to do."},
      {"nothing published by this run", ended(tally(0, 5)), "(none)"},
      {"the destination refused the run",
       failed(std::make_exception_ptr(pipeline::RunRefused("the site refuses the password")),
              false),
       stopped("the site refuses the password")},
      {"the place refused the kept sign-in as it opened",
       failed(std::make_exception_ptr(Error(Kind::refused, "cannot sign in")), true, kPlace),
       stopped("cannot sign in; sign in again with `ferry login wordpress`")},
      {"a refusal of something else",
       failed(std::make_exception_ptr(Error(Kind::refused, "no")), false), "(none)"},
      {"the place not reached as it opened",
       failed(std::make_exception_ptr(Error(Kind::network, "timed out")), true), "(none)"},
  };
  {
    // Each of these starts from a run that published two and changes one thing, so its silence
    // comes from that one change alone.
    app::RunEnd left = ended(tally(2));
    left.batch->tally.left = 1;
    cases.push_back({"articles left past the limit", left, "(none)"});
    app::RunEnd one_failed = ended(tally(2));
    one_failed.batch->tally.failed = 1;
    cases.push_back({"an article failed", one_failed, "(none)"});
    app::RunEnd pending = ended(tally(2));
    pending.batch->tally.pending = 1;
    cases.push_back({"an article pending", pending, "(none)"});
    app::RunEnd refused = ended(tally(2));
    refused.batch->tally.refused = 1;
    cases.push_back({"an article refused", refused, "(none)"});
    app::RunEnd interrupted = ended(tally(2));
    interrupted.batch->stopped_by_request = true;
    cases.push_back({"stopped by the user", interrupted, "(none)"});
    app::RunEnd dry = ended(tally(2));
    dry.dry_run = true;
    cases.push_back({"a dry run", dry, "(none)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(app::run_notice(c.end)), c.expected);
  }
}

}  // namespace
}  // namespace ferry::testing
