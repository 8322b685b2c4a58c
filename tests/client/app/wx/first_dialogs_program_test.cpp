// The real Quillfern program under a window manager, each dialog the first
// window of its kind the program shows: it lays out at its natural size,
// the same as at its second showing, with its buttons whole. A new profile
// saves a new torrent into the user's download folder.

#include "input_support.h"

#include <functional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace program_test;

namespace {

struct FirstDialogs : InputFixture {
  // A profile as a new user has it: nothing in it but the ports a test
  // needs (any free one). The user's download folder is "Fetched" in the
  // home folder, as the desktop's user-dirs file names it.
  void NewProfile() {
    fs::remove(dir / "config/Quillfern/Quillfern.ini");
    platform::profile p = Profile();
    for (const char* key : {"MinPort", "MaxPort", "DHTPort"}) p.WriteProfileInt("Configuration", key, 0);
    fs::create_directories(dir / "home/Fetched");
    std::ofstream(dir / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  }
  // The id of the program's shown window named `name`, once there is one.
  std::string WaitWindow(const std::string& name) const {
    std::string found;
    test_support::wait_until([&] { return !(found = VisibleWindows(program, name)).empty(); });
    return found.substr(0, found.find('\n'));
  }
  // Closes the dialog with Escape.
  void Close(const std::string& id, const std::string& name) {
    Shell("xdotool windowactivate --sync " + id + " key Escape");
    ASSERT_TRUE(test_support::wait_until([&] { return VisibleWindows(program, name).empty(); })) << name;
  }
  // The place and size of a window's client area on the screen (xdotool
  // counts a window manager's frame in for a dialog's place).
  static Geometry ClientGeometry(const std::string& id) {
    std::map<std::string, int> values;
    std::istringstream lines(Output("xwininfo -id " + id + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
      if (const auto colon = line.find(':'); colon != std::string::npos)
        values[line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '))] =
            std::atoi(&line[colon + 1]);
    return {values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"]};
  }
  // The strip along the window's bottom, where the buttons are.
  static wxImage BottomStrip(const Geometry& g) {
    constexpr int kStrip = 60;
    return CaptureScreen(g.x, g.y + g.height - kStrip, g.width, kStrip);
  }
};

TEST_F(FirstDialogs, EachDialogHasItsNaturalSizeTheFirstTimeItShows) {
  QF_REQUIRE_DISPLAY();
  OwnServer(true);
  ASSERT_FALSE(HasFatalFailure());
  int added = 0;
  // A torrent the program has not seen yet, handed over by a second start.
  const auto hand_over = [&] {
    const fs::path torrent = dir / ("new " + std::to_string(++added) + ".torrent");
    WriteTorrent(torrent, "new " + std::to_string(added));
    return WaitExit(Start({torrent.string()}, dir / "handover.log", dir / "work")) == 0;
  };
  // Free client area of the main window.
  const auto free_area = [&] { return At(300, 170); };
  const auto pick = [&](const std::string& at, int downs) {
    std::istringstream xy(at);
    int x = 0, y = 0;
    xy >> x >> y;
    return PickFromMenu(program, x, y, downs);
  };
  struct Dialog {
    std::string kind;
    std::string title;
    std::function<bool()> open;
  };
  const std::vector<Dialog> dialogs = {
      {"add", "^new [0-9]+$", hand_over},
      {"add_by_hash", "^Add Torrent - Quillfern$", [&] { return pick(free_area(), 2); }},
      {"make_torrent", "^Make Torrent$", [&] { return pick(free_area(), 3); }},
      {"options", "^Options - Quillfern$", [&] { return pick(free_area(), 5); }},
  };
  for (const Dialog& d : dialogs) {
    SCOPED_TRACE(d.kind);
    SetUp();  // a new profile and folders of its own
    NewProfile();
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Geometry> sizes;
    std::vector<wxImage> strips;
    for (int showing = 1; showing <= 2; ++showing) {
      ASSERT_TRUE(d.open()) << Log();
      const std::string id = WaitWindow(d.title);
      if (id.empty()) SavePng(CaptureScreen(0, 0, 800, 600), "quillfern_first_dialog_missing");
      ASSERT_FALSE(id.empty()) << "showing " << showing << "\n"
                               << Output("xdotool search --all --onlyvisible --pid " + std::to_string(program) +
                                         " --name . getwindowname %@")
                               << Log();
      const std::string shot = "quillfern_first_dialog_" + d.kind + (showing == 1 ? "" : "_again");
      EXPECT_TRUE(ShootWindow(shot, id));
      sizes.push_back(ClientGeometry(id));
      strips.push_back(BottomStrip(sizes.back()));
      Close(id, d.title);
      ASSERT_FALSE(HasFatalFailure());
    }
    // The same size both times, and the same buttons along the bottom.
    EXPECT_EQ(sizes[0].width, sizes[1].width) << sizes[0] << " " << sizes[1];
    EXPECT_EQ(sizes[0].height, sizes[1].height) << sizes[0] << " " << sizes[1];
    ASSERT_TRUE(strips[0].IsOk() && strips[1].IsOk());
    EXPECT_TRUE(strips[0].GetSize() == strips[1].GetSize() &&
                std::equal(strips[0].GetData(), strips[0].GetData() + strips[0].GetWidth() * strips[0].GetHeight() * 3,
                           strips[1].GetData()));
    EXPECT_EQ(Log().find("Negative content height"), std::string::npos) << Log();
    End();
    // New torrents were to go into the download folder.
    EXPECT_EQ(Profile().GetProfileString("Configuration", "Last Destination", ""), (dir / "home/Fetched/").string());
  }
}

}  // namespace
