// What the torrents tell the main window arrives later, on the GUI thread,
// naming the torrent by address and info-hash: a stop queued behind the
// removal of its torrent finds nothing and is ignored. Finished downloads
// go to "Downloads.log.txt".

#include "client/app/main_window_core.h"
#include "engine/session/alert_types.h"
#include "fake_engine_parts.h"
#include "tests/client/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Drives a MainWindowCore against fake engine parts and a host that holds back every posted task
// until RunPosted, so each test sees what the window does before and after its queued GUI work
// runs. SetUp writes the profile keys the core reads, creates the core and calls OnCreate, which
// must leave a session in the fake parts. Add builds a torrent item, attaches it to a fake engine
// torrent stored under Hash(n) and hands it to the core's list. The tests cover a stop posted
// behind a removal, a removal ended by the engine's alert, log lines posted from other threads and
// the UTF-16LE downloads log.
struct QueueingHost : client::MainWindowHost {
  std::vector<std::function<void()>> posted;
  int rows_changed = 0;
  std::vector<std::wstring> status;
  void PostToGui(std::function<void()> work) override { posted.push_back(std::move(work)); }
  void StatusTextChanged(const std::wstring& text) override { status.push_back(text); }
  void SetCaption(const std::wstring&) override {}
  bool CreateTorrentRow(client::TorrentItem&) override { return true; }
  void RowsChanged() override { ++rows_changed; }
  std::optional<client::SaveFolderChoice> AskSaveFolder(const client::SaveFolderRequest&) override {
    return std::nullopt;
  }
  // The queue is moved out before anything runs, so work posted while these tasks run waits for
  // the next call instead of joining this pass; clear leaves the moved-from vector surely empty.
  void RunPosted() {
    auto work = std::move(posted);
    posted.clear();
    for (auto& w : work) w();
  }
};

class MainWindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    profile.WriteProfileString("Configuration", "Torrents", (dir / "Torrents").string());
    profile.WriteProfileInt("Configuration", "DHTPort", 0);
    // One active slot: the first test relies on it to see the queued torrent take the slot that
    // the removed one frees.
    profile.WriteProfileInt("Configuration", "MaxActiveTorrent", 1);
    core = std::make_unique<client::MainWindowCore>(profile, host, parts, ui);
    core->OnCreate();
    // Add dereferences parts.session, so a core that made no session must stop the test here.
    ASSERT_NE(parts.session, nullptr);
  }
  client::TorrentItem* Add(int n, bool running) {
    client_test::FakeTorrentControl& fake = parts.session->torrents;
    // The name comes from n: Add(2, ...) names the file t2.torrent.
    auto item = std::make_unique<client::TorrentItem>(L"/none/t" + std::to_wstring(n) + L".torrent", L"t", *core);
    item->SetSession(&fake);
    client_test::FakeTorrent engine;
    engine.paused = !running;
    item->Attach(fake.Put(client_test::FakeTorrentControl::Hash(n), engine));
    // A running item starts and shows Downloading; otherwise its engine torrent stays paused and
    // the row shows Queued.
    if (running) item->Start(false);
    item->SetStatus(running ? client::TorrentStatus::Downloading : client::TorrentStatus::Queued);
    client::TorrentItem* raw = item.get();
    core->List().Add(std::move(item));
    return raw;
  }

  client_test::temp_folder dir{"qf_events_"};
  platform::profile profile{dir / "Quillfern.ini"};
  QueueingHost host;
  client_test::FakeEngineParts parts;
  client::ScriptedUiServices ui;
  std::unique_ptr<client::MainWindowCore> core;
};

TEST_F(MainWindowEvents, AStopQueuedBehindTheRemovalOfItsTorrentIsIgnored) {
  client::TorrentItem* running = Add(1, true);
  client::TorrentItem* queued = Add(2, false);
  // Counts the running torrent's start, so the queue holds one active torrent before the removal.
  core->Queue().OnTorrentStarted();
  running->RequestRemoval();
  running->UserPause();  // posts its stop behind the removal
  EXPECT_EQ(core->List().Count(), 2u);  // nothing happens during the calls
  // The removal first, then the stop, in the order they were requested.
  ASSERT_EQ(host.posted.size(), 2u);
  host.RunPosted();
  EXPECT_EQ(core->List().Count(), 1u);
  EXPECT_EQ(host.rows_changed, 1);
  // The engine dropped it at once: the slot went to the queued torrent.
  EXPECT_FALSE(core->RemovalsPending());
  EXPECT_TRUE(queued->IsActive());
  EXPECT_EQ(core->Queue().ActiveCount(), 1u);
}

TEST_F(MainWindowEvents, ARemovalEndsWhenTheEngineSaysItLetGo) {
  client::TorrentItem* running = Add(1, true);
  const engine::sha1_hash hash = client_test::FakeTorrentControl::Hash(1);
  // -1 keeps the fake engine holding the torrent, so only the alert can end the wait.
  parts.session->torrents.At(hash).removal_polls = -1;
  running->RequestRemoval();
  host.RunPosted();
  EXPECT_TRUE(core->RemovalsPending());
  // A tick with no alert leaves the removal waiting.
  core->Tick();
  EXPECT_TRUE(core->RemovalsPending());
  // The alert reaches the removal at the next tick.
  parts.session->alerts.push_back(std::make_unique<engine::torrent_removed_alert>(
      engine::torrent_handle(nullptr, hash), "torrent removed"));
  core->Tick();
  EXPECT_FALSE(core->RemovalsPending());
}

TEST_F(MainWindowEvents, LogLinesFromOtherThreadsArriveLater) {
  core->PostLogLine(L"from a worker");
  // Posting does not touch the status text; only the host running the work does.
  EXPECT_EQ(core->StatusText().find(L"from a worker"), std::wstring::npos);
  host.RunPosted();
  EXPECT_NE(core->StatusText().find(L" - from a worker"), std::wstring::npos);
}

TEST_F(MainWindowEvents, FinishedDownloadsAreLoggedInFileMode) {
  // A fixed clock keeps the stamp the same on every run.
  core->SetClock([] { return std::time_t(0); });
  core->AppendDownloadsLog(L"Big Buck Bunny");
  core->AppendDownloadsLog(L"Sintel");
  const std::string bytes = client_test::temp_folder::read(dir / "Torrents" / "Downloads.log.txt");
  ASSERT_GE(bytes.size(), 2u);
  // The file opens with the UTF-16LE mark, bytes FF FE.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Each line: the stamp, " - ", the name, CR LF, in UTF-16LE.
  std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  EXPECT_NE(text.find(u" - Big Buck Bunny\r\n"), std::u16string::npos);
  EXPECT_TRUE(text.ends_with(u" - Sintel\r\n"));
  // Searching from index 1 shows the second append did not write the mark again.
  EXPECT_EQ(text.find(u"\xFEFF", 1), std::u16string::npos);
}

}  // namespace
