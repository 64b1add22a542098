// The Debian package made by CPack from this build (the step scripts/package runs): lintian finds
// no error in it, it holds the program and its files under /usr, and the program it holds runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/helpers.hpp"
#include "support/install_support.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

TEST(Package, DebianPackageLintsCleanHoldsTheFilesAndRuns) {
  for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "readelf"}) {
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
  }
  TempDir out;
  ProcessOptions slow;
  slow.timeout_seconds = 600;
  ProcessResult built =
      run_command({"cpack", "-G", "DEB", "--config", FERRY_BUILD_DIR "/CPackConfig.cmake", "-B",
                   out.path().string()},
                  slow);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  ProcessResult arch = run_command({"dpkg", "--print-architecture"}, {});
  ASSERT_EQ(arch.status, 0);
  const fs::path deb = out / ("ferry_" FERRY_VERSION "_" + split_lines(arch.out).at(0) + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << built.out;

  ProcessResult lint = run_command({"lintian", "--display-info", deb.string()}, slow);
  std::vector<std::string> errors;
  for (const std::string& line : split_lines(lint.out)) {
    if (line.starts_with("E: ")) errors.push_back(line);
  }
  EXPECT_THAT(errors, ::testing::IsEmpty()) << lint.out;
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;

  ProcessResult contents = run_command({"dpkg-deb", "--contents", deb.string()}, {});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::vector<std::string> paths;
  for (const std::string& line : split_lines(contents.out)) {
    paths.push_back(line.substr(line.rfind(' ') + 1));
  }
  for (const char* path :
       {"./usr/bin/ferry", "./usr/share/man/man1/ferry.1.gz",
        "./usr/share/bash-completion/completions/ferry", "./usr/share/doc/ferry/info.conf.example",
        "./usr/share/doc/ferry/copyright", "./usr/share/doc/ferry/changelog.gz"}) {
    EXPECT_THAT(paths, ::testing::Contains(path));
  }
  for (const std::string& path : paths) {
    EXPECT_TRUE(path.starts_with("./usr/")) << path;
  }

  // Its dependencies were read from the binary.
  ProcessResult depends = run_command({"dpkg-deb", "--field", deb.string(), "Depends"}, {});
  EXPECT_THAT(depends.out, ::testing::HasSubstr("libcurl4"));
  EXPECT_THAT(depends.out, ::testing::HasSubstr("libgumbo"));
  EXPECT_THAT(depends.out, ::testing::HasSubstr("libre2"));
  // Those for image sizes are declared, whether the binary links to them yet or not, with what
  // it loads without linking to it: the WebP loader and the MIME database.
  EXPECT_THAT(depends.out, ::testing::HasSubstr("libgdk-pixbuf-2.0-0"));
  EXPECT_THAT(depends.out, ::testing::HasSubstr("libglib2.0-0"));
  EXPECT_THAT(depends.out, ::testing::HasSubstr("webp-pixbuf-loader"));
  EXPECT_THAT(depends.out, ::testing::HasSubstr("shared-mime-info"));

  TempDir root;
  ProcessResult extracted = run_command({"dpkg-deb", "-x", deb.string(), root.path().string()}, {});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  const std::string ferry = (root / "usr/bin/ferry").string();
  ProcessResult sections = run_command({"readelf", "--section-headers", ferry}, {});
  EXPECT_EQ(sections.status, 0) << sections.err;
  EXPECT_THAT(sections.out, ::testing::Not(::testing::HasSubstr(".debug_info")));
  EXPECT_THAT(sections.out, ::testing::Not(::testing::HasSubstr(".symtab")));

  TempDir elsewhere;
  ProcessOptions options;
  options.cwd = elsewhere.path();
  ProcessResult version = run_command({ferry, "--version"}, options);
  EXPECT_EQ(version.status, 0) << version.err;
  ASSERT_FALSE(split_lines(version.out).empty());
  EXPECT_EQ(split_lines(version.out)[0], "ferry " FERRY_VERSION);
  ProcessResult help = run_command({ferry, "--help"}, options);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(parse_help(help.out).subcommands, ferry_help({}).subcommands);
}

}  // namespace
}  // namespace ferry::testing
