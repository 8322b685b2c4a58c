// The main window's live surface on a real X server: the context menu, the
// log line, the progression charts, minimising with and without a tray,
// and the frame's buttons and caption under real mouse input.

#include "client/app/main_menu.h"
#include "client/app/wx/CTorrentAnzeige.h"
#include "engine/session/alert_types.h"
#include "platform/profile.h"
#include "tests/client/app/fake_engine_parts.h"
#include "tests/client/temp_folder.h"
#include "tests/gui_support/fake_tray.h"
#include "tests/gui_support/gui_harness.h"

#include <wx/timer.h>
#include <wx/weakref.h>

#include <string>
#include <thread>

namespace {

// A window over stand-ins for the engine.
class MainWindowLive : public ::testing::Test {
 protected:
  // Each window opened by a test reads this profile: the torrents folder inside the test's
  // temporary folder, DHT port 0 and an Intervall of 40, which one test overwrites before calling
  // Open.
  void SetUp() override {
    platform::profile::set_application_file(dir / "Quillfern.ini");
    profile.WriteProfileString("Configuration", "Torrents", (dir / "Torrents").string());
    profile.WriteProfileInt("Configuration", "DHTPort", 0);
    profile.WriteProfileInt("Configuration", "Intervall", 40);
  }
  void TearDown() override {
    // The weak reference is null once the window is destroyed, so only a window still open is
    // closed here; then the application file is cleared so that a later test does not keep reading
    // this folder's profile.
    if (window) CloseAndWait();
    platform::profile::set_application_file({});
  }
  // With the real engine when `real_engine`.
  void Open(bool real_engine = false) {
    // A null parts pointer makes the window build the real engine, and otherwise it runs on the
    // fake parts; the wait for one tick means that every test starts after the main timer has
    // fired at least once.
    window = new CTorrentAnzeige(profile, real_engine ? nullptr : &parts);
    ASSERT_TRUE(window->Create({40, 40, 560, 400}));
    window->Show();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return window->TickCount() >= 1; }));
  }
  void CloseAndWait() {
    // Close does not destroy the window at once, so the event loop is pumped until the weak
    // reference turns null.
    window->Close();
    EXPECT_TRUE(gui_test::PumpUntil([&] { return !window; }));
  }
  // The window's picture once `ok` holds for it.
  wxImage Picture(const std::function<bool(const wxImage&)>& ok) { return gui_test::CaptureUntil(window, ok); }
  // A point of the window (relative to its top-left corner) on the screen.
  wxPoint OnScreen(const client::Rect& r) const {
    // Integer midpoint of the rectangle: for example {60, 10, 61, 14} gives (60, 12) in client
    // coordinates, which is then converted to screen coordinates.
    return window->ClientToScreen(wxPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  // Prefixes the steps with xdotool and runs the command while pumping events, so the window can
  // answer the input; the result is the command's exit code, with 0 for success.
  int Mouse(const std::vector<std::string>& steps) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), steps.begin(), steps.end());
    return gui_test::RunAndPump(command);
  }

  // Members are built in the order they are declared, so dir exists before profile takes its path
  // from it.
  client_test::temp_folder dir{"qf_live_"};
  platform::profile profile{dir / "Quillfern.ini"};
  client_test::FakeEngineParts parts;
  wxWeakRef<CTorrentAnzeige> window;
};

// Every channel above 200 counts as bright; the tests use this to tell the open menu from the
// client area behind it.
bool Bright(const gui_test::Rgb8& c) { return c.r > 200 && c.g > 200 && c.b > 200; }
// The notice box's fill (inactive button colour, yellow by default).
bool NoticeYellow(const gui_test::Rgb8& c) { return c.r > 200 && c.g > 200 && c.b < 60; }

TEST_F(MainWindowLive, TheContextMenuOpensAtTheClickAndClosesWithEscape) {
  QF_REQUIRE_DISPLAY();
  if (!gui_test::HaveXdotool()) GTEST_FAIL() << "no xdotool";
  Open();
  // While the menu is up (it runs its own loop), a timer takes the picture
  // and closes it.
  wxImage shot;
  // ShowContextMenu blocks in the menu's own loop, so the check has to run from a timer that fires
  // inside that loop.
  wxTimer timer;
  const wxPoint at(30, 20);
  // Captures cover the whole window, so the click point is moved by the client area's position,
  // and then by 12 pixels to land inside the menu.
  const wxPoint in_menu = window->ClientArea()->GetPosition() + at + wxPoint(12, 12);
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    shot = gui_test::CaptureUntil(window, [&](const wxImage& image) {
      return Bright(gui_test::PixelAt(image, in_menu.x, in_menu.y));
    });
    gui_test::Screenshot(window, "quillfern_main_menu");
    // Escape ends the menu's loop, and only then does ShowContextMenu return; shot is valid only
    // if the timer fired.
    gui_test::RunAndPump({"xdotool", "key", "Escape"});
  });
  timer.StartOnce(100);
  window->ShowContextMenu(at);
  ASSERT_TRUE(shot.IsOk());
  EXPECT_TRUE(Bright(gui_test::PixelAt(shot, in_menu.x, in_menu.y)));
  // Gone again: the client area shows through.
  const wxImage after = Picture([&](const wxImage& image) { return !Bright(gui_test::PixelAt(image, in_menu.x, in_menu.y)); });
  EXPECT_FALSE(Bright(gui_test::PixelAt(after, in_menu.x, in_menu.y)));
}

TEST_F(MainWindowLive, TheMenuFollowsTheStateAndClearingTheBansEmptiesTheFilter) {
  QF_REQUIRE_DISPLAY();
  std::filesystem::create_directories(dir / "Torrents");
  // The filter file holds one range, and the exported filter built from it has three entries.
  dir.put("Torrents/IpAddress.FilterData", "3.0.0.0-3.0.0.255,1,\r\n");
  Open();
  client::ScriptedUiServices ui;
  window->UseMenuUi(ui);
  // The scripted UI answers the menu with kClearBanList, so no real menu appears and that command
  // runs straight away.
  ui.menu_answers = {client::main_menu::kClearBanList};
  const engine::ip_filter* before = window->Core().IpFilter();
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(before->export_filter().size(), 3u);
  window->ShowContextMenu({10, 10});
  ASSERT_EQ(ui.menus_shown.size(), 1u);
  // Entry 8 is the one that depends on a filter being present; the last entry depends on there
  // being no DHT node.
  EXPECT_EQ(ui.menus_shown[0][8].text, "Clear ban list");  // there is a filter
  EXPECT_EQ(ui.menus_shown[0].back().text, "Check for Update");  // no DHT node
  // Nothing is asked: the bans go, those the file held as well.
  EXPECT_TRUE(ui.Messages().empty());
  ASSERT_NE(window->Core().IpFilter(), nullptr);
  // Comparing with a filter that was just constructed shows that every range, including the ones
  // loaded from the file, is gone.
  EXPECT_EQ(window->Core().IpFilter()->export_filter(), engine::ip_filter().export_filter());
}

TEST_F(MainWindowLive, WorkersPostToTheApplicationAndWorkForAGoneWindowIsDropped) {
  QF_REQUIRE_DISPLAY();
  profile.WriteProfileInt("Configuration", "MinPort", 0);  // any free port
  profile.WriteProfileInt("Configuration", "MaxPort", 0);
  Open(true);
  // The posts come from a thread that is not the GUI thread; the event loop must be pumped before
  // their effects show up.
  std::thread worker([core = &window->Core()] {
    core->PostBanPeer(engine::address(10, 1, 2, 3, 0), false);
    core->PostBanPeer(engine::address(10, 9, 9, 9, 0), true);
    core->PostLogLine(L"from a worker");
  });
  worker.join();
  ASSERT_TRUE(gui_test::PumpUntil([&] { return window->Core().StatusText().ends_with(L" - from a worker"); }));
  const auto ranges = window->Core().IpFilter()->export_filter();
  ASSERT_EQ(ranges.size(), 5u);
  EXPECT_EQ(ranges[1].first, engine::address(10, 1, 2, 3, 0));
  EXPECT_EQ(ranges[1].last, engine::address(10, 1, 2, 3, 0));
  EXPECT_EQ(ranges[3].first, engine::address(10, 9, 9, 1, 0));
  EXPECT_EQ(ranges[3].last, engine::address(10, 9, 9, 255, 0));

  // Posted, then the window goes before the work comes up: nothing runs.
  bool ran = false;
  // The call is queued, and the window is then closed before the loop runs it; the pump afterwards
  // shows that the queued call is dropped and not run.
  window->Core().PostToGui([&] { ran = true; });
  CloseAndWait();
  gui_test::PumpFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran);
}

TEST_F(MainWindowLive, ARemovalWaitsForTheEngineWhileTheMainTimerGoesOn) {
  QF_REQUIRE_DISPLAY();
  // With one active slot, the queued torrent can only start once the running one's slot is freed.
  profile.WriteProfileInt("Configuration", "MaxActiveTorrent", 1);
  Open();
  client_test::FakeTorrentControl& fake = parts.session->torrents;
  // Each item is attached to the fake control under Hash(n), running or paused, and the list takes
  // ownership; the raw pointer is kept so the test can check the item later.
  auto add = [&](int n, bool running) {
    auto item = std::make_unique<client::TorrentItem>(L"/none/t" + std::to_wstring(n) + L".torrent", L"t",
                                                      window->Core());
    item->SetSession(&fake);
    client_test::FakeTorrent engine;
    engine.paused = !running;
    item->Attach(fake.Put(client_test::FakeTorrentControl::Hash(n), engine));
    if (running) item->Start(false);
    item->SetStatus(running ? client::TorrentStatus::Downloading : client::TorrentStatus::Queued);
    client::TorrentItem* raw = item.get();
    window->Core().List().Add(std::move(item));
    return raw;
  };
  client::TorrentItem* running = add(1, true);
  client::TorrentItem* queued = add(2, false);
  window->Core().Queue().OnTorrentStarted();
  // A removal_polls value of -1 keeps the fake engine holding the torrent, so the removal stays
  // pending.
  fake.At(client_test::FakeTorrentControl::Hash(1)).removal_polls = -1;  // the engine keeps it
  running->RequestRemoval();
  running->UserPause();  // its stop is queued behind the removal
  // The item leaves the list at once, but the slot stays taken while the removal is pending.
  ASSERT_TRUE(gui_test::PumpUntil([&] { return window->Core().List().Count() == 1; }));
  EXPECT_TRUE(window->Core().RemovalsPending());
  const int ticks = window->TickCount();
  // Three more ticks show that the main timer keeps running while the removal waits.
  ASSERT_TRUE(gui_test::PumpUntil([&] { return window->TickCount() >= ticks + 3; }));
  EXPECT_TRUE(window->Core().RemovalsPending());
  EXPECT_FALSE(queued->IsActive());
  // The engine lets go and says so: the queued torrent gets the slot.
  fake.torrents.erase(client_test::FakeTorrentControl::Hash(1));
  parts.session->alerts.push_back(std::make_unique<engine::torrent_removed_alert>(
      engine::torrent_handle(nullptr, client_test::FakeTorrentControl::Hash(1)), "torrent removed"));
  ASSERT_TRUE(gui_test::PumpUntil([&] { return !window->Core().RemovalsPending(); }));
  EXPECT_TRUE(queued->IsActive());
}

TEST_F(MainWindowLive, TheLatestLogLineShowsAsTheNoticeAndTheListeningLineAboveIt) {
  QF_REQUIRE_DISPLAY();
  Open();
  window->Core().AddLogLine(L"tracker: announce ok");
  // The notice text is updated without any pumping; the status line only changes after events have
  // been processed.
  EXPECT_NE(window->Model().notice_text.find(L" - tracker: announce ok"), std::wstring::npos);
  ASSERT_TRUE(gui_test::PumpUntil([&] { return window->Model().status_line.starts_with(L"listening on "); }));
  const client::Rect notice = client::NoticeLine(window->Model().Width(), window->Model().Height());
  const wxPoint origin = window->ClientArea()->GetPosition();
  const wxImage shot = Picture([&](const wxImage& image) {
    // Scans the first 40 pixels of the notice line, 7 pixels below its top, moved by the client
    // area's position, for the yellow fill.
    for (int x = notice.left; x < notice.left + 40; ++x)
      if (NoticeYellow(gui_test::PixelAt(image, origin.x + x, origin.y + notice.top + 7))) return true;
    return false;
  });
  gui_test::Screenshot(window, "quillfern_log_line");
  bool yellow = false;
  for (int x = notice.left; x < notice.left + 40; ++x)
    yellow = yellow || NoticeYellow(gui_test::PixelAt(shot, origin.x + x, origin.y + notice.top + 7));
  EXPECT_TRUE(yellow);
}

TEST_F(MainWindowLive, ProgressionChartsToggleFromTheMenu) {
  QF_REQUIRE_DISPLAY();
  // An Intervall of 10 and a download cap are set before Open so that the window reads them when
  // it starts.
  profile.WriteProfileInt("Configuration", "Intervall", 10);
  profile.WriteProfileInt("Configuration", "MaxDownloadRate", 60000);
  Open();
  EXPECT_FALSE(window->Core().Startup().show_diagram);
  window->RunMainMenuCommand(client::main_menu::kProgression);
  EXPECT_TRUE(window->Core().Startup().show_diagram);
  // Traffic that changes at every sample (every 6th tick).
  engine::session_status& figures = parts.session->status_figures;
  const int start = window->TickCount();
  for (int sample = 0; sample < 50; ++sample) {
    figures.num_peers = 20 + (sample * 7) % 60;
    figures.upload_rate = static_cast<float>(2000 + (sample % 10) * 700);
    figures.download_rate = static_cast<float>(sample * 1100);
    // Waits 6 ticks per sample so that each new set of figures is sampled once; after 50 samples
    // the last point of the first chart must be above zero.
    ASSERT_TRUE(gui_test::PumpUntil([&] { return window->TickCount() >= start + 6 * (sample + 1); }));
  }
  EXPECT_GT(window->Core().Timer().Charts()[0].back(), 0);
  gui_test::PumpFor(std::chrono::milliseconds(100));
  gui_test::Screenshot(window, "quillfern_progression");
  // Turns on the simple display, and the next command turns the charts off again; the profile is
  // written when the window closes.
  window->RunMainMenuCommand(client::main_menu::kViewToggle);
  EXPECT_TRUE(window->Core().Startup().simple_display);
  window->RunMainMenuCommand(client::main_menu::kProgression);
  CloseAndWait();
  // Both are kept for the next run.
  EXPECT_EQ(profile.GetProfileInt("Configuration", "Show Diagram", -1), 0);
  EXPECT_EQ(profile.GetProfileInt("Configuration", "Simple Display", -1), 1);
}

TEST_F(MainWindowLive, WithoutATrayMinimisingOnlyIconises) {
  QF_REQUIRE_DISPLAY();
  Open();
  // Without a FakeTrayOwner, no tray is available, so minimising keeps the window shown and
  // creates no icon.
  ASSERT_FALSE(QuillfernTrayIcon::TrayAvailable());
  window->Minimise();
  gui_test::PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(window->IsShown());
  EXPECT_FALSE(window->Tray().MinimisedToTray());
  EXPECT_EQ(window->TrayIcon(), nullptr);
  window->RestoreFromTray();
  EXPECT_TRUE(window->IsShown());
  EXPECT_FALSE(window->IsIconized());
}

TEST_F(MainWindowLive, WithATrayMinimisingHidesBehindTheIconUntilItIsClicked) {
  QF_REQUIRE_DISPLAY();
  gui_test::FakeTrayOwner tray;
  // Owning the tray selection makes TrayAvailable true; if another client already holds the
  // selection, the test cannot run.
  if (!tray.Owned()) GTEST_FAIL() << "the tray selection is taken";
  Open();
  ASSERT_TRUE(QuillfernTrayIcon::TrayAvailable());
  // A 200-character status line shows that the tip is cut to 127 characters.
  window->Core().AddLogLine(std::wstring(200, L'x'));
  window->Minimise();
  EXPECT_FALSE(window->IsShown());
  EXPECT_TRUE(window->Tray().MinimisedToTray());
  ASSERT_NE(window->TrayIcon(), nullptr);
  EXPECT_TRUE(window->Tray().IconPresent());
  EXPECT_EQ(window->TrayIcon()->Tip().size(), 127u);
  // Ticks go on behind the icon, and its tip follows the status text.
  window->Core().AddLogLine(L"next");
  ASSERT_TRUE(gui_test::PumpUntil([&] { return window->TrayIcon()->Tip().ends_with(L" - next"); }));
  // The tip begins with the caption's counts, followed by a line break, and ends with the latest
  // status text.
  EXPECT_TRUE(window->TrayIcon()->Tip().starts_with(L"Quillfern 0/4\n"));
  window->RestoreFromTray();
  EXPECT_TRUE(window->IsShown());
  EXPECT_FALSE(window->Tray().MinimisedToTray());
  // Restoring the window destroys the tray icon.
  EXPECT_EQ(window->TrayIcon(), nullptr);
  gui_test::PumpFor(std::chrono::milliseconds(200));
  gui_test::Screenshot(window, "quillfern_restored_from_tray");
}

TEST_F(MainWindowLive, FrameButtonsAndCaptionUnderRealInput) {
  QF_REQUIRE_DISPLAY();
  if (!gui_test::HaveXdotool()) GTEST_FAIL() << "no xdotool";
  Open();
  gui_test::PumpFor(std::chrono::milliseconds(200));
  const client::FrameLayout& layout = window->Model().layout;

  // The caption drags the window.
  const wxPoint before = window->GetScreenPosition();
  // The grab point is (60, 12) in the caption; four moves of (15, 10) each should shift the window
  // by (60, 40).
  const wxPoint grab = OnScreen({60, 10, 61, 14});
  ASSERT_EQ(Mouse({"mousemove", "--sync", std::to_string(grab.x), std::to_string(grab.y), "mousedown", "1"}), 0);
  for (int step = 1; step <= 4; ++step)
    Mouse({"mousemove", "--sync", std::to_string(grab.x + 15 * step), std::to_string(grab.y + 10 * step)});
  Mouse({"mouseup", "1"});
  EXPECT_TRUE(gui_test::PumpUntil([&] { return window->GetScreenPosition() == before + wxPoint(60, 40); }))
      << window->GetScreenPosition().x << "," << window->GetScreenPosition().y;

  // The minimise button (no tray here) keeps the window on the screen.
  const wxPoint minimise = OnScreen(window->Model().layout.minimise_button);
  Mouse({"mousemove", "--sync", std::to_string(minimise.x), std::to_string(minimise.y), "click", "1"});
  EXPECT_TRUE(window->IsShown());
  EXPECT_FALSE(window->Tray().MinimisedToTray());

  // Pressed on close, released elsewhere: nothing.
  const wxPoint close = OnScreen(layout.close_button);
  // The button is pressed, and the pointer is released 80 pixels to the left and 60 below it, so
  // the close action must not fire.
  Mouse({"mousemove", "--sync", std::to_string(close.x), std::to_string(close.y), "mousedown", "1"});
  Mouse({"mousemove", "--sync", std::to_string(close.x - 80), std::to_string(close.y + 60), "mouseup", "1"});
  gui_test::PumpFor(std::chrono::milliseconds(100));
  ASSERT_TRUE(window);
  // A click on it closes the window.
  Mouse({"mousemove", "--sync", std::to_string(close.x), std::to_string(close.y), "click", "1"});
  EXPECT_TRUE(gui_test::PumpUntil([&] { return !window; }));
}

}  // namespace
