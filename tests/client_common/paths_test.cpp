/*
 * Checks the folder-string helpers, the tick clock and the search for the download folder. Folder
 * helpers accept either separator. TickMs follows a FakeTick for as long as the fake exists.
 * DownloadFolder is tested in a throwaway home, and the environment is restored when the test
 * ends.
 */
#include "client/common/paths.h"
#include "client/common/tick.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace client;

TEST(Paths, EitherSeparatorSplitsAndFoldersKeepTheirSeparator) {
  EXPECT_EQ(WithTrailingSeparator("/home/u/schemes"), "/home/u/schemes/");
  EXPECT_EQ(WithTrailingSeparator("/home/u/schemes/"), "/home/u/schemes/");
  EXPECT_EQ(WithTrailingSeparator("C:\\schemes\\"), "C:\\schemes\\");
  // An empty string gets no separator added.
  EXPECT_EQ(WithTrailingSeparator(""), "");
  EXPECT_EQ(FolderOf("/data/a.torrent"), "/data/");
  EXPECT_EQ(FolderOf("D:\\x\\y.torrent"), "D:\\x\\");
  // A name with no separator is returned whole.
  EXPECT_EQ(FolderOf("Color Scheme"), "Color Scheme");
  EXPECT_EQ(HomeFolder().back(), '/');
}

TEST(Tick, AFakeClockDrivesTickMsAndWraps) {
  {
    FakeTick clock(0xFFFFFFF0u);
    EXPECT_EQ(TickMs(), 0xFFFFFFF0u);
    clock.Advance(0x20);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which wraps modulo 2^32 to 0x10.
    EXPECT_EQ(TickMs(), 0x10u);
  }
  // The real clock is back once the fake is gone.
  const auto a = TickMs(), b = TickMs();
  // The unsigned difference stays correct even across a wrap, and two back-to-back reads differ by
  // under a second.
  EXPECT_LT(b - a, 1000u);
}

// The download folder: $XDG_DOWNLOAD_DIR, then the user-dirs file, then
// ~/Downloads, then the home folder; a named folder that does not exist is
// passed over.
TEST(Paths, TheDownloadFolderIsTheUsersOwn) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart, and remove_all clears leftovers from an earlier run.
  const fs::path home = fs::temp_directory_path() / ("qf_download_folder_" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "config");
  struct Environment {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void Set(const char* name, const char* value) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
    // Restores in reverse order, so a name set twice, as XDG_DOWNLOAD_DIR is here, ends with its
    // original value.
    ~Environment() {
      for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
  } env;
  env.Set("HOME", home.c_str());
  env.Set("XDG_CONFIG_HOME", (home / "config").c_str());
  // Cleared so the caller's own setting cannot win over the files set up below.
  env.Set("XDG_DOWNLOAD_DIR", nullptr);
  const std::string h = home.string() + "/";
  // With no Downloads folder and no user-dirs file, the home folder itself is returned with a
  // separator.
  EXPECT_EQ(DownloadFolder(), h);
  fs::create_directories(home / "Downloads");
  EXPECT_EQ(DownloadFolder(), h + "Downloads/");
  std::ofstream(home / "config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(DownloadFolder(), h + "Downloads/");  // Fetched is not there yet
  fs::create_directories(home / "Fetched");
  EXPECT_EQ(DownloadFolder(), h + "Fetched/");
  // ofstream truncates, so this replaces the earlier file; an absolute path is taken as given.
  std::ofstream(home / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << h << "Elsewhere\"\n";
  fs::create_directories(home / "Elsewhere");
  EXPECT_EQ(DownloadFolder(), h + "Elsewhere/");
  fs::create_directories(home / "From env");
  env.Set("XDG_DOWNLOAD_DIR", (home / "From env").c_str());
  EXPECT_EQ(DownloadFolder(), h + "From env/");
  fs::remove_all(home);
}
