// Locating the current configuration root under a private HOME.
//
// ROOT is computed once per process, so every case of this binary shares one
// HOME (set before any case runs) and only rewrites CURRENT. Cases that need
// another HOME run their check in a fresh process (death-test style
// "threadsafe" re-executes the binary for that case alone).
#include "config/fresh.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <functional>

#include "tests/config/test_util.hpp"

using namespace vantrell_config;
using fresh::FreshConfigInner;
using vantrell_config::testing::LogCapture;
using vantrell_config::testing::TempDir;

namespace {

// Exact text load_current must log, once and at Warn level, whenever CURRENT names a place without
// a config.toml; it is compared verbatim, placeholder included.
const char* kWarning = "<CURRENT>/config.toml does not exist, ignoring CURRENT";

// Mixes relative entries ("prog", "maps", "data/", "tables/all.csd") with one absolute entry
// ("/abs"), so the cases can see that only relative entries get joined to the root. good_morning
// uses the positional form and files an inline table.
const std::string kConfig = R"(program_folders = ["prog", "/abs"]
map_folder = "maps"
job = "J"
csd_files = ["tables/all.csd"]
good_morning = ["GOOD", "GOODMORN"]
files = { data_path = "data/", handler = "bdb" }
)";

// One HOME for the whole process.
class HomeEnvironment : public ::testing::Environment {
 public:
  // Runs before any case, so the first fresh::ROOT() call, made in CurrentRoot::SetUp, already
  // sees this private HOME and fixes ROOT under it for the rest of the process.
  void SetUp() override {
    home_ = std::make_unique<TempDir>();
    ::setenv("HOME", home_->str().c_str(), 1);
  }
  // Releases the private HOME after the last case; the child processes below reset it themselves
  // because they leave through _Exit and skip this.
  void TearDown() override { home_.reset(); }
  // Static so that fixtures, plain tests and the re-executed children can all reach the same HOME
  // directory.
  static std::unique_ptr<TempDir> home_;
};
std::unique_ptr<TempDir> HomeEnvironment::home_;
// Registering from a namespace-scope initializer puts the environment in place before main runs
// the cases; gtest takes ownership of the pointer.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

class CurrentRoot : public ::testing::Test {
 protected:
  // Every case starts from the one cached ROOT and a known working directory, which TearDown puts
  // back for the cases that change it.
  void SetUp() override {
    auto root = fresh::ROOT();
    // An assertion failing in SetUp stops this case before the body runs, so the body never sees
    // an unset root_.
    ASSERT_TRUE(root.ok()) << root.error().full();
    root_ = *root;
    current_ = root_ / "CURRENT";
    old_cwd_ = std::filesystem::current_path();
  }
  // Undoes each case's CURRENT so the next case starts with none.
  void TearDown() override {
    // remove_all with an error_code neither throws when CURRENT is absent nor fails when a case
    // made it a directory.
    std::error_code ec;
    std::filesystem::remove_all(current_, ec);
    std::filesystem::current_path(old_cwd_);
  }
  // Binary mode writes the bytes exactly, with no newline added or translated; the "trailing line
  // break" case depends on that.
  void write_current(std::string_view content) {
    std::ofstream(current_, std::ios::binary) << content;
  }

  std::filesystem::path root_, current_, old_cwd_;
};

// ROOT is HOME/.cache/vantrell/cobol_roots and exists as a directory once computed.
TEST_F(CurrentRoot, RootLiesUnderHomeAndIsCreated) {
  EXPECT_EQ(root_, HomeEnvironment::home_->path() / ".cache" / "vantrell" / "cobol_roots");
  EXPECT_TRUE(std::filesystem::is_directory(root_));
  // Computed once: a later HOME does not move it.
  ::setenv("HOME", "/elsewhere", 1);
  // A second call under another HOME must return the cached value.
  auto again = fresh::ROOT();
  ::setenv("HOME", HomeEnvironment::home_->str().c_str(), 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, root_);
}

// With no CURRENT file at all, load_current gives an empty optional and logs nothing, unlike a
// CURRENT that points nowhere.
TEST_F(CurrentRoot, NoCurrentGivesNoneSilently) {
  LogCapture log;
  auto r = FreshConfigInner::load_current();
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(log.records.empty());
}

// The root named in CURRENT is absolute, so relative entries become, for example, root + "/prog",
// while "/abs" stays as written; "data/" keeps its trailing slash as root + "/data/".
TEST_F(CurrentRoot, LoadsNamedRootAndMakesPathsAbsolute) {
  TempDir root;
  root.write("config.toml", kConfig);
  write_current(root.str());
  auto r = FreshConfigInner::load_current();
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_TRUE(r->has_value());
  const FreshConfigInner& cur = **r;
  EXPECT_EQ(cur.config_file, root.path() / "config.toml");
  EXPECT_EQ(cur.config.program_folders, (std::vector<std::string>{root.str() + "/prog", "/abs"}));
  EXPECT_EQ(cur.config.map_folder, root.str() + "/maps");
  EXPECT_EQ(cur.config.files->data_path, std::optional<std::string>(root.str() + "/data/"));
  EXPECT_EQ(cur.config.table_sources.csd()->csd_files,
            std::vector<std::filesystem::path>{root.str() + "/tables/all.csd"});
}

// native() compares the exact string, so a doubled separator such as root + "//config.toml" would
// fail here even though the paths compare equal as std::filesystem::path.
TEST_F(CurrentRoot, RootWithTrailingSlashIsNotDoubled) {
  TempDir root;
  root.write("config.toml", kConfig);
  write_current(root.str() + "/");
  auto r = FreshConfigInner::load_current();
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->config_file.native(), root.str() + "/config.toml");
  EXPECT_EQ((*r)->config.map_folder, root.str() + "/maps");
}

// Each case below gives no configuration plus exactly one warning. A newline after the path is not
// trimmed, so that case is treated like a path that does not exist.
TEST_F(CurrentRoot, MissingConfigGivesNoneWithWarning) {
  TempDir root;
  root.write("config.toml", kConfig);
  struct C {
    const char* name;
    std::string current;
  } cases[] = {{"trailing line break", root.str() + "\n"},
               {"directory without config.toml", (root.path() / "sub").string()},
               {"path that does not exist", root.str() + "/none"}};
  // "sub" has to exist as a directory without a config.toml, so it is made before the loop runs.
  std::filesystem::create_directory(root.path() / "sub");
  for (const auto& c : cases) {
    // A fresh capture for each case, so the count of one covers only this case's call.
    LogCapture log;
    write_current(c.current);
    auto r = FreshConfigInner::load_current();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().full();
    EXPECT_FALSE(r->has_value()) << c.name;
    ASSERT_EQ(log.records.size(), 1u) << c.name;
    EXPECT_EQ(log.records[0].level, vantrell::log::Level::Warn);
    EXPECT_EQ(log.records[0].target, "vantrell_config::fresh");
    EXPECT_EQ(log.records[0].message, kWarning);
  }
}

// Failures other than a missing config.toml are errors, not an empty result. Their message starts
// with "There was an error: " and no warning is logged for them.
TEST_F(CurrentRoot, OtherFailuresAreErrors) {
  TempDir root;
  const auto file = root.write("plain", "x");
  // Writing a file inside "config.toml" makes config.toml a directory.
  root.write("cfgdir/config.toml/keep", "");  // config.toml that is a directory
  struct C {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"CURRENT is a directory", [&] { std::filesystem::create_directory(current_); }},
      {"CURRENT not UTF-8", [&] { write_current("/tmp/\xff\xfe"); }},
      {"path below a regular file", [&] { write_current(file.string()); }},
      {"config.toml is a directory", [&] { write_current((root.path() / "cfgdir").string()); }},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The first case turns CURRENT into a directory, which write_current could not overwrite, so
    // it is removed before each prepare.
    std::filesystem::remove_all(current_, ec);
    c.prepare();
    LogCapture log;
    auto r = FreshConfigInner::load_current();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().message().starts_with("There was an error: ")) << c.name << ": " << r.error().message();
    EXPECT_TRUE(log.records.empty()) << c.name;
  }
}

// Both texts fail under the same top-level message with one reader cause: the first is a syntax
// error from the unclosed array, the second reads but lacks required keys.
TEST_F(CurrentRoot, BadConfigIsWrappedWithReaderErrorAsCause) {
  TempDir root;
  for (const std::string& bad : {std::string("program_folders = [\n"), std::string("program_folders = []\n")}) {
    root.write("config.toml", bad);
    write_current(root.str());
    auto r = FreshConfigInner::load_current();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Correctly formatted config file");
    ASSERT_EQ(r.error().causes().size(), 1u);
    EXPECT_FALSE(r.error().causes()[0].empty());
  }
  // The second text is still in place, so this call's cause names the first required key it lacks
  // after program_folders.
  EXPECT_EQ(FreshConfigInner::load_current().error().causes()[0], "missing field `map_folder`");
}

// An empty CURRENT makes load_current read config.toml from the working directory. Entries are
// joined to an empty root, so they stay relative ("config.toml", "maps"), and "/abs" is unchanged.
TEST_F(CurrentRoot, EmptyCurrentReadsWorkingDirectoryAndKeepsRelativePaths) {
  TempDir cwd;
  cwd.write("config.toml", kConfig);
  std::filesystem::current_path(cwd.path());
  write_current("");
  auto r = FreshConfigInner::load_current();
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->config_file, "config.toml");
  EXPECT_EQ((*r)->config.map_folder, "maps");
  EXPECT_EQ((*r)->config.program_folders, (std::vector<std::string>{"prog", "/abs"}));
}

// A relative CURRENT is joined as it stands rather than made absolute: "site" gives
// "site/config.toml" and "site/maps".
TEST_F(CurrentRoot, RelativeCurrentIsResolvedAgainstWorkingDirectory) {
  TempDir cwd;
  cwd.write("site/config.toml", kConfig);
  std::filesystem::current_path(cwd.path());
  write_current("site");
  auto r = FreshConfigInner::load_current();
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->config_file, "site/config.toml");
  EXPECT_EQ((*r)->config.map_folder, "site/maps");
}

// load_from skips CURRENT entirely. A directory without config.toml is an error carrying the OS
// message here, not the warning-and-none that load_current gives.
TEST(LoadFrom, ExplicitRoot) {
  TempDir root;
  root.write("config.toml", kConfig);
  auto r = FreshConfigInner::load_from(root.path());
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->config.map_folder, root.str() + "/maps");

  TempDir empty;
  auto missing = FreshConfigInner::load_from(empty.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "There was an error: No such file or directory (os error 2)");
}

// ---------------------------------------------------------------------------
// Where ROOT lies for other HOME values.

TEST(RootLocation, FollowsHome) {
  // HOME is set by HomeEnvironment, so getenv is not null here; the value is restored after the
  // loop.
  const std::string saved = std::getenv("HOME");
  struct C {
    std::optional<std::string> home;
    std::filesystem::path expected;
  } cases[] = {
      {"/home/u", "/home/u/.cache/vantrell/cobol_roots"},
      {"", ".cache/vantrell/cobol_roots"},
      {std::nullopt, std::filesystem::path(fresh::fallback_home()) / ".cache/vantrell/cobol_roots"},
      {"/home/\xff", std::filesystem::path(fresh::fallback_home()) / ".cache/vantrell/cobol_roots"},
  };
  for (const auto& c : cases) {
    if (c.home)
      ::setenv("HOME", c.home->c_str(), 1);
    else
      ::unsetenv("HOME");
    // root_location is recomputed on each call, unlike the cached ROOT. An empty HOME gives a
    // relative path, while an unset HOME and a non-UTF-8 HOME both fall back to fallback_home().
    EXPECT_EQ(fresh::root_location(), c.expected) << c.home.value_or("(unset)");
  }
  ::setenv("HOME", saved.c_str(), 1);
}

// The threadsafe style re-executes the binary for this case alone, so in the child ROOT is first
// computed under the empty HOME set there, and the directory appears relative to cwd.
TEST(RootInFreshProcess, EmptyHomeCreatesRelativeRoot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Made in the parent so both processes know the path; the child changes into it and removes it
  // itself.
  TempDir cwd;
  // The child reports through its exit code alone; the empty pattern accepts any stderr.
  EXPECT_EXIT(
      {
        std::filesystem::current_path(cwd.path());
        ::setenv("HOME", "", 1);
        auto r = fresh::ROOT();
        const bool good = r.ok() && *r == ".cache/vantrell/cobol_roots" &&
                          std::filesystem::is_directory(cwd.path() / ".cache/vantrell/cobol_roots");
        // The child leaves through _Exit: remove what it made itself.
        std::filesystem::current_path("/");
        std::filesystem::remove_all(cwd.path());
        HomeEnvironment::home_.reset();
        std::_Exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A regular file already sits where ROOT's directory would be made, so computing ROOT inside
// load_current has to fail with a non-empty error.
TEST(RootInFreshProcess, FileInPlaceOfRootFailsLoadCurrent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir home;
  home.write(".cache/vantrell/cobol_roots", "not a directory");
  EXPECT_EXIT(
      {
        ::setenv("HOME", home.str().c_str(), 1);
        auto r = FreshConfigInner::load_current();
        const bool good = !r.ok() && !r.error().full().empty();
        std::filesystem::remove_all(home.path());
        HomeEnvironment::home_.reset();
        std::_Exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
