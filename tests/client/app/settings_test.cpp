/*
 * Tests how settings, startup values, the timer interval, folders and the destinations list are
 * read from a profile file and clamped. TempFolder gives each test its own empty folder holding
 * the profile, and ScopedEnv changes HOME, XDG_DATA_HOME or LOCPATH only until the end of its
 * scope. A typical check writes one key with Put into the "Configuration" section, then calls
 * LoadSettings again, so each expectation sees only the value just written on top of the defaults.
 */
#include "client/files/CUTF16File.h"
#include "client/app/settings.h"
#include "client/common/paths.h"
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using client::LoadSettings;
using client::Settings;

namespace {

// The folder's name joins the process id and the current test's name, so concurrent runs and
// different tests never share a folder. It must be built inside a running test, because
// current_test_info() is null outside one.
struct TempFolder {
  fs::path dir;
  TempFolder() {
    dir = fs::temp_directory_path() / ("qf_settings_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left behind by an earlier run that stopped before its destructor.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempFolder() { fs::remove_all(dir); }
  // The ini file need not exist yet: the defaults test reads it without writing anything first.
  platform::profile Profile() const { return platform::profile(dir / "Quillfern.ini"); }
};

// Sets an environment variable for one scope.
struct ScopedEnv {
  std::string name;
  // Empty when the variable was unset, so the destructor unsets it again rather than setting it to
  // an empty string.
  std::optional<std::string> old;
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    // A null value unsets the variable, as the XDG_DATA_HOME fallback test needs.
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

void Put(platform::profile& p, const char* key, int value) { p.WriteProfileInt("Configuration", key, value); }
void Put(platform::profile& p, const char* key, const char* value) {
  p.WriteProfileString("Configuration", key, value);
}

TEST(SettingsLoader, DefaultsOfAnEmptyProfile) {
  TempFolder t;
  // HOME points into the test folder so that the default auto-save folder resolves there.
  ScopedEnv home("HOME", (t.dir / "home").c_str());
  const Settings s = LoadSettings(t.Profile(), true);
  EXPECT_EQ(s.max_upload_rate, 10240);
  EXPECT_EQ(s.max_download_rate, -1);
  EXPECT_EQ(s.max_active_torrents, 4u);
  EXPECT_EQ(s.max_uploads_per_torrent, 4);
  EXPECT_EQ(s.seeding_time, 7200000u);
  EXPECT_EQ(s.seeding_mode, 0u);
  EXPECT_EQ(s.seeding_ratio, 2.0);
  EXPECT_EQ(s.peer_ratio, 0.0);
  EXPECT_EQ(s.min_port, 1500u);
  EXPECT_EQ(s.max_port, 1504u);
  EXPECT_EQ(s.dht_port, 1500u);
  EXPECT_EQ(s.max_connections, 100);
  EXPECT_FALSE(s.remove_underscores);
  EXPECT_FALSE(s.upnp_port_forwarding);
  EXPECT_EQ(s.ip_address_index, 0);
  // The default "C:\" is the home folder here.
  EXPECT_EQ(s.asd_single, (t.dir / "home").string() + "/");
  EXPECT_EQ(s.asd_mode, 2u);
  EXPECT_EQ(s.last_priority, 1);
}

TEST(SettingsLoader, RateClamps) {
  TempFolder t;
  auto p = t.Profile();
  auto upload = [&](int v) {
    Put(p, "MaxUploadRate", v);
    return LoadSettings(p, true).max_upload_rate;
  };
  // Upload rates below 2048, including 0 and negatives other than -1, are raised to 2048, while -1
  // means unlimited. A download rate of 0 becomes -1.
  EXPECT_EQ(upload(1000), 2048);
  EXPECT_EQ(upload(0), 2048);
  EXPECT_EQ(upload(-5), 2048);
  EXPECT_EQ(upload(2047), 2048);
  EXPECT_EQ(upload(2048), 2048);
  EXPECT_EQ(upload(-1), -1);  // unlimited
  EXPECT_EQ(upload(50000), 50000);

  auto download = [&](int v) {
    Put(p, "MaxDownloadRate", v);
    return LoadSettings(p, true).max_download_rate;
  };
  EXPECT_EQ(download(0), -1);
  EXPECT_EQ(download(1), 1);
  EXPECT_EQ(download(-1), -1);
}

TEST(SettingsLoader, RatioTexts) {
  TempFolder t;
  auto p = t.Profile();
  auto peer = [&](const char* text) {
    Put(p, "PeerRatio", text);
    return LoadSettings(p, true).peer_ratio;
  };
  // A nonzero peer ratio below 1 is raised to 1, so "0.5" and "-3" both give 1.0. Exactly 0,
  // unreadable text and empty text all give 0.
  EXPECT_EQ(peer("0.5"), 1.0);
  EXPECT_EQ(peer("0"), 0.0);
  EXPECT_EQ(peer("no number"), 0.0);
  EXPECT_EQ(peer(""), 0.0);
  EXPECT_EQ(peer("-3"), 1.0);
  EXPECT_EQ(peer("1"), 1.0);
  EXPECT_EQ(peer("2.75"), 2.75);
  EXPECT_EQ(peer(" 1.5x"), 1.5);  // one number read, the rest ignored

  auto seeding = [&](const char* text) {
    Put(p, "SeedingRatio", text);
    return LoadSettings(p, true).seeding_ratio;
  };
  // Unreadable seeding text falls back to the default of 2.0 rather than to 0.
  EXPECT_EQ(seeding("not a number"), 2.0);
  EXPECT_EQ(seeding("0.25"), 0.25);
  EXPECT_EQ(seeding("3"), 3.0);

  // A decimal comma, as earlier versions wrote under a German locale.
  EXPECT_EQ(seeding("1,5"), 1.5);
  EXPECT_EQ(peer("1,5"), 1.5);
  EXPECT_EQ(peer(" 2,75 "), 2.75);
  EXPECT_EQ(seeding(",5"), 0.5);
  // Only the first comma counts as the decimal point, so "1,5,5" reads as 1.5.
  EXPECT_EQ(seeding("1,5,5"), 1.5);
}

// A ratio written as "1.5" stays 1.5 in a locale with a decimal comma.
TEST(SettingsLoader, RatioTextsIgnoreTheUsersLocale) {
  TempFolder t;
  std::string locale_name;
  std::optional<ScopedEnv> locpath;
  // Uses the system's German locale if it has one. Otherwise it builds the locale with localedef
  // inside the test folder and points LOCPATH there for the rest of the test.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    // Make the locale in the test's own folder when the system has none.
    const std::string command = "localedef -i de_DE -f UTF-8 " + (t.dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0 || fs::exists(t.dir / "de_DE.UTF-8")) {
      locpath.emplace("LOCPATH", t.dir.c_str());
    }
  }
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  // GTEST_FAIL returns from the test, so the lines after it run only under the comma locale.
  if (!set) GTEST_FAIL() << "no de_DE.UTF-8 locale could be set or made";
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  auto p = t.Profile();
  Put(p, "SeedingRatio", "1.5");
  Put(p, "PeerRatio", "2.5");
  const Settings s = LoadSettings(p, true);
  // Restores the "C" locale before the expectations, so later tests never run under a decimal
  // comma.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(s.seeding_ratio, 1.5);
  EXPECT_EQ(s.peer_ratio, 2.5);
}

TEST(SettingsLoader, AutoSaveFolderAndMode) {
  TempFolder t;
  ScopedEnv home("HOME", "/home/ann");
  auto p = t.Profile();
  auto mode = [&](int v) {
    Put(p, "ASDMode", v);
    return LoadSettings(p, true).asd_mode;
  };
  // Any mode above 1 is read as 2.
  EXPECT_EQ(mode(7), 2u);
  EXPECT_EQ(mode(3), 2u);
  EXPECT_EQ(mode(-1), 2u);  // compared unsigned
  EXPECT_EQ(mode(0), 0u);
  EXPECT_EQ(mode(1), 1u);

  auto single = [&](const char* v) {
    Put(p, "ASDSingle", v);
    return LoadSettings(p, true).asd_single;
  };
  // Texts of two characters or fewer are kept as they are. Longer ones get a trailing '/' unless
  // they already end in '/' or '\'. A bare drive root such as "C:\" or "d:/" becomes HOME followed
  // by "/".
  EXPECT_EQ(single("ab"), "ab");  // two characters stay as they are
  EXPECT_EQ(single("/x"), "/x");
  EXPECT_EQ(single("/xy"), "/xy/");
  EXPECT_EQ(single("/data/films/"), "/data/films/");
  EXPECT_EQ(single("D:\\films\\"), "D:\\films\\");
  EXPECT_EQ(single("/Ünï"), "/Ünï/");
  EXPECT_EQ(single("C:\\"), "/home/ann/");
  EXPECT_EQ(single("d:/"), "/home/ann/");
  EXPECT_EQ(single(""), "");
}

TEST(SettingsLoader, PortForwardingNeedsThePlatformFlag) {
  TempFolder t;
  auto p = t.Profile();
  Put(p, "UPnPPortForwarding", 1);
  EXPECT_TRUE(LoadSettings(p, true).upnp_port_forwarding);
  // The stored flag counts only when the second argument of LoadSettings is true.
  EXPECT_FALSE(LoadSettings(p, false).upnp_port_forwarding);
  // Any nonzero value turns the flag on.
  Put(p, "Remove_FromFileNames", 5);
  EXPECT_TRUE(LoadSettings(p, true).remove_underscores);
  Put(p, "MaxActiveTorrent", -1);
  // -1 stored as an int comes back as the largest unsigned value.
  EXPECT_EQ(LoadSettings(p, true).max_active_torrents, 0xFFFFFFFFu);
}

TEST(SettingsLoader, StartupValuesAndInterval) {
  TempFolder t;
  auto p = t.Profile();
  const auto v = client::ReadStartupValues(p);
  EXPECT_FALSE(v.session_only);
  EXPECT_FALSE(v.simple_display);
  EXPECT_FALSE(v.show_diagram);
  EXPECT_FALSE(v.use_database);
  EXPECT_EQ(v.torrents, "");
  EXPECT_EQ(v.last_destination, "");
  EXPECT_EQ(v.database_url, "");
  EXPECT_EQ(v.database_port, 3306);
  EXPECT_EQ(v.database_user, "Quillfern");
  EXPECT_EQ(v.database_password, "");

  EXPECT_EQ(client::ReadInterval(p), 500);
  // The interval defaults to 500 when absent, and any stored value below 10 is raised to 10.
  for (auto [stored, used] : {std::pair{0, 10}, {-200, 10}, {9, 10}, {10, 10}, {11, 11}, {2000, 2000}}) {
    Put(p, "Intervall", stored);
    EXPECT_EQ(client::ReadInterval(p), used) << stored;
  }
}

TEST(SettingsLoader, DataFolderAndLastDestination) {
  TempFolder t;
  ScopedEnv home("HOME", (t.dir / "home").c_str());
  {
    ScopedEnv data("XDG_DATA_HOME", (t.dir / "xdg").c_str());
    // An absolute XDG_DATA_HOME is used, with Quillfern/Torrents/ appended, and the folder is
    // created.
    EXPECT_EQ(client::DataFolder(""), (t.dir / "xdg/Quillfern/Torrents/").string());
    EXPECT_TRUE(fs::is_directory(t.dir / "xdg/Quillfern/Torrents"));
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "relative/path");
    // A relative XDG_DATA_HOME is ignored just like an unset one, and the folder falls back to
    // HOME/.local/share.
    EXPECT_EQ(client::DataFolder(""), (t.dir / "home/.local/share/Quillfern/Torrents/").string());
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(client::DataFolder(""), (t.dir / "home/.local/share/Quillfern/Torrents/").string());
    EXPECT_TRUE(fs::is_directory(t.dir / "home/.local/share/Quillfern/Torrents"));
  }
  // A given folder gets a trailing '/' and is created together with its parents.
  EXPECT_EQ(client::DataFolder((t.dir / "mine/deep").string()), (t.dir / "mine/deep/").string());
  EXPECT_TRUE(fs::is_directory(t.dir / "mine/deep"));

  EXPECT_EQ(client::LastDestination("/films/"), "/films/");
  // An empty last destination falls back to the download folder.
  EXPECT_EQ(client::LastDestination(""), client::DownloadFolder());
}

TEST(SettingsLoader, DestinationsFile) {
  TempFolder t;
  const fs::path file = t.dir / "Destinations.txt";
  {
    client::CUTF16File out(file, client::CUTF16File::modeWrite | client::CUTF16File::modeCreate);
    // Each line splits at its first '=', so "ä=/b=c" keeps "/b=c" as its folder, and spaces before
    // the folder are dropped. Lines with no '=' or no keywords are skipped. Unlike asd_single,
    // every folder here gets a trailing '/', so "ab" becomes "ab/".
    out.WriteString(
        u"film,movie=  /media/Filme\r\n=/no/keywords\r\nno equals sign\r\nx=/\r\ny=ab\r\n"
        u"z=/music/\r\nä=/b=c\r\nlast=/end");
    ASSERT_TRUE(out.Close());
  }
  const auto list = client::LoadDestinations(file);
  const std::vector<client::DestinationEntry> expected = {{L"film,movie", "/media/Filme/"},
                                                         {L"x", "/"},
                                                         {L"y", "ab/"},
                                                         {L"z", "/music/"},
                                                         {L"ä", "/b=c/"},
                                                         {L"last", "/end/"}};
  EXPECT_EQ(list, expected);
  // A missing file gives an empty list.
  EXPECT_TRUE(client::LoadDestinations(t.dir / "missing.txt").empty());
}

TEST(SettingsLoader, UploadSlots) {
  // The result is the product of the two arguments, held at INT_MAX when it would overflow, as
  // 1000 times 0xFFFFFFFF does. A count of -1 passes through as -1.
  EXPECT_EQ(client::SessionUploadSlots(4, 4), 16);
  EXPECT_EQ(client::SessionUploadSlots(0, 4), 0);
  EXPECT_EQ(client::SessionUploadSlots(INT_MAX, 4), INT_MAX);
  EXPECT_EQ(client::SessionUploadSlots(1000, 0xFFFFFFFFu), INT_MAX);
  EXPECT_EQ(client::SessionUploadSlots(-1, 4), -1);
}

}  // namespace
