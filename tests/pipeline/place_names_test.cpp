// The names a place gives files: the journal's lock of it ("host_PORT") and a schedule's units
// ("ferry-host-PORT-FOLDER-TAG"). Both are pinned byte for byte: a lock named otherwise would let
// two builds run to one place at once, and units named otherwise would be neither replaced nor
// removed by a later ferry schedule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pipeline/journal.hpp"
#include "schedule/units.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

struct Names {
  std::string origin;
  std::string lock;  // the place's part of its lock file's name
  std::string unit;  // the place's part of its units' name
};

TEST(PlaceNames, LocksAndUnitsKeepTheirNames) {
  // The folder's tag: the first 8 hexadecimal digits of the SHA-256 of "/srv/moves".
  const fs::path folder = "/srv/moves";
  const std::string tag = "e88c7099";
  const Names cases[] = {
      {"http://127.0.0.1:8080/blog", "127.0.0.1_8080", "127.0.0.1-8080-blog"},
      {"https://myblog.tistory.com", "myblog.tistory.com", "myblog.tistory.com"},
      {"https://WP.Example.COM:8443/Sub Dir/", "wp.example.com_8443",
       "WP.Example.COM-8443-Sub_Dir"},
      {"http://[::1]:8443", "___1__8443", "_--1_-8443"},
      {"http://[::1]/", "___1_", "_--1_"},
      {"https://me@wp.example.com", "wp.example.com", "me_wp.example.com"},
      {"site:8080", "site_8080", "site-8080"},
  };
  for (const Names& names : cases) {
    SCOPED_TRACE(names.origin);
    EXPECT_EQ(pipeline::place_lock_path("/j/moves.tsv", {names.origin, false}),
              fs::path("/j/.moves.tsv." + names.lock + ".lock"));
    EXPECT_EQ(schedule::unit_name(names.origin, folder), "ferry-" + names.unit + "-" + tag);
  }
}

}  // namespace
}  // namespace ferry::testing
