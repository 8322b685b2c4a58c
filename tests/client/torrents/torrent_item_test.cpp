/*
 * Checks how a TorrentItem runs against the fake engine: starting and pausing, seeding goals timed
 * by a FakeTick, tracker edits, settings, removal of its files, and taking a torrent out of the
 * engine and adding it back. The Item fixture builds one item over a FakeTorrentControl. ReAdd
 * writes a real .torrent into a temporary folder and attaches an engine torrent with edited
 * trackers, a piece filter, resume data and a removal that takes three looks, then starts it.
 * Tests move the clock with tick.Advance and drive the re-add with StepReAdd calls, one look each,
 * then check the fake's fields, the posted events and the log lines.
 */
#include "client/torrents/torrent_item.h"

#include "client/common/tick.h"
#include "engine/formats/sha1.h"
#include "tests/engine/storage/storage_test_support.h"
#include "torrent_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

using client::FakeTick;
using client::TorrentItem;
using client::TorrentStatus;
using namespace client_test;

namespace {

class Item : public ::testing::Test {
 protected:
  // The fake's entry under FakeTorrentControl::Hash(1), the number the fixture passes to
  // MakeTorrent.
  FakeTorrent& Engine() { return fake.At(FakeTorrentControl::Hash(1)); }

  // Declared first, so it is built before the item and destroyed after it.
  FakeTick tick;
  FakeTorrentControl fake;
  RecordingEvents events;
  RecordingView view;  // outlives the item, which tells it when it goes
  std::unique_ptr<TorrentItem> item = MakeTorrent(fake, events, 1);
};

// Only a Start(true) that finds the engine torrent paused posts "started". Over all three starts
// the view is asked for one timer.
TEST_F(Item, StartResumesTheEngineTorrentAndPostsOnlyWhenAsked) {
  item->SetView(&view);
  EXPECT_TRUE(item->Start(false));
  EXPECT_FALSE(Engine().paused);
  EXPECT_EQ(item->Status(), TorrentStatus::Downloading);
  EXPECT_TRUE(events.events.empty());

  Engine().paused = true;
  EXPECT_TRUE(item->Start(true));
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].kind, "started");
  EXPECT_EQ(events.events[0].status, TorrentStatus::Downloading);
  // Running already: nothing to tell.
  EXPECT_TRUE(item->Start(true));
  EXPECT_EQ(events.events.size(), 1u);
  EXPECT_EQ(view.timers, 1);
}

// After UserPause, Start is refused and leaves the engine torrent paused.
TEST_F(Item, StartIsRefusedWhileTheUserPausedIt) {
  ASSERT_TRUE(item->Start(false));
  item->UserPause();
  EXPECT_FALSE(item->Start(true));
  EXPECT_FALSE(item->IsStarted());
  EXPECT_EQ(item->Status(), TorrentStatus::Paused);
  EXPECT_TRUE(Engine().paused);
}

// Built with no session, so Start has no engine torrent to resume and ends in Error.
TEST_F(Item, ATorrentTheEngineLostFailsToStart) {
  auto named = std::make_unique<TorrentItem>(L"/d/ubuntu-22.04.iso.torrent", L"u", events);
  EXPECT_FALSE(named->Start(false));
  EXPECT_FALSE(named->IsStarted());
  EXPECT_EQ(named->Status(), TorrentStatus::Error);
  // Log lines open with the first ten characters of the file name and "...", so
  // "ubuntu-22.04.iso.torrent" becomes "ubuntu-22....".
  EXPECT_EQ(events.log, std::vector<std::wstring>{L"ubuntu-22....: torrent is not valid."});

  // A failing engine call, not only a missing torrent, also ends in Error.
  Engine().failing = {"resume"};
  EXPECT_FALSE(item->Start(false));
  EXPECT_EQ(item->Status(), TorrentStatus::Error);
}

// Pause and queue requests made before the torrent ever ran post nothing. UserQueue clears the
// user pause without posting an event.
TEST_F(Item, UserPauseAndQueueTellOnlyWhenTheTorrentRan) {
  item->UserPause();
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(item->IsUserPaused());
  item->UserQueue();
  EXPECT_TRUE(events.events.empty());
  ASSERT_TRUE(item->Start(false));
  item->UserPause();
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].status, TorrentStatus::Paused);
  EXPECT_TRUE(Engine().paused);

  item->UserQueue();
  EXPECT_FALSE(item->IsUserPaused());
  EXPECT_EQ(events.events.size(), 1u);
}

// Seconds in. A whole number of hours prints as "5h", and 25 hours prints as whole days, "1d". At
// 241 hours the true flag prints "oo", while false still prints "10d".
TEST(Duration, Texts) {
  using client::FormatDuration;
  EXPECT_EQ(FormatDuration(4 * 3600 + 59, true), L"4:00:59");
  EXPECT_EQ(FormatDuration(4 * 3600 + 59 * 60, true), L"4:59:00");
  EXPECT_EQ(FormatDuration(5 * 3600, true), L"5h");
  EXPECT_EQ(FormatDuration(25 * 3600, true), L"1d");
  EXPECT_EQ(FormatDuration(241 * 3600, true), L"oo");
  EXPECT_EQ(FormatDuration(241 * 3600, false), L"10d");
}

// A call without force keeps a goal that is already set, but it always restarts the seeding clock.
TEST_F(Item, SeedingTimeGoalKeepsAStoredTimeUnlessForced) {
  item->SetSeedingTime(1800000, false);  // unset: taken
  EXPECT_EQ(item->Goal().time, 1800000u);
  EXPECT_EQ(item->SeedingStart(), tick.Now());
  tick.Advance(5000);
  item->SetSeedingTime(3600000, false);
  EXPECT_EQ(item->Goal().time, 1800000u);
  EXPECT_EQ(item->SeedingStart(), tick.Now());  // the clock restarts
  // The gauge spans the goal in force.
  EXPECT_EQ(item->Chart().Gauge(client::ChartGauge::Time).maximum, 1800000.0);
  item->SetSeedingTime(0, true);
  EXPECT_EQ(item->Goal().time, 0u);
  EXPECT_EQ(item->Chart().Gauge(client::ChartGauge::Time).maximum, 1.0);
}

// The goal is 14461000 ms. After 2000 ms the time left is 14459000 ms, shown as "4:00:59", and the
// gauge holds that time left. The first tick, in Downloading, still shows "oo".
TEST_F(Item, SeedingTimeGoalStopsOnlyOnceItIsPassed) {
  ASSERT_TRUE(item->Start(false));
  item->SetStatus(TorrentStatus::Seeding);
  item->SetSeedingTime(4 * 3600000 + 61000, true);
  const engine::torrent_status st;
  EXPECT_EQ(item->SeedingGoalTick(st, TorrentStatus::Downloading), L"oo");
  tick.Advance(2000);
  EXPECT_EQ(item->SeedingGoalTick(st, TorrentStatus::Seeding), L"4:00:59");
  EXPECT_EQ(item->Chart().Gauge(client::ChartGauge::Time).value, 4 * 3600000 + 59000);

  // Elapsed equal to the goal does not stop the torrent; one more millisecond does. It then stops,
  // keeps its Seeding status and posts one "stopped" event.
  tick.Advance(4 * 3600000 + 59000);  // elapsed equals the goal
  EXPECT_TRUE(item->SeedingGoalTick(st, TorrentStatus::Seeding).has_value());
  EXPECT_TRUE(events.events.empty());
  tick.Advance(1);
  EXPECT_FALSE(item->SeedingGoalTick(st, TorrentStatus::Seeding).has_value());
  EXPECT_TRUE(item->IsComplete());
  EXPECT_FALSE(item->IsStarted());
  EXPECT_TRUE(Engine().paused);
  EXPECT_EQ(item->Status(), TorrentStatus::Seeding);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].kind, "stopped");
  EXPECT_EQ(events.events[0].status, TorrentStatus::Seeding);
}

// A goal of zero means seed for ever, even after 0x7FFFFFFF ms.
TEST_F(Item, SeedingForeverNeverStops) {
  item->SetSeedingTime(0, true);
  tick.Advance(0x7FFFFFFF);
  EXPECT_EQ(item->SeedingGoalTick({}, TorrentStatus::Seeding), L"oo");
  EXPECT_FALSE(item->IsComplete());
}

// An unforced call leaves the forced ratio of 2.0 in place.
TEST_F(Item, SeedingRatioGoalStopsOnlyAboveTheTarget) {
  item->SetSeedingRatio(2.0, true);
  item->SetSeedingRatio(3.0, false);  // a stored ratio survives
  EXPECT_EQ(item->Goal().ratio, 2.0);
  EXPECT_EQ(item->Goal().mode, client::SeedingMode::ByRatio);
  EXPECT_EQ(item->Chart().Gauge(client::ChartGauge::Time).maximum, 2.0);

  engine::torrent_status st;
  st.total_payload_upload = 2000;
  st.total_payload_download = 999;  // ratio exactly 2.0
  // With no upload rate the time left cannot be estimated, so it shows "oo".
  EXPECT_EQ(item->SeedingGoalTick(st, TorrentStatus::Seeding), L"oo");  // nothing uploads
  st.upload_payload_rate = 100;
  EXPECT_TRUE(item->SeedingGoalTick(st, TorrentStatus::Seeding).has_value());
  EXPECT_FALSE(item->IsComplete());
  item->SetEarlierTotals(1, 0);
  // Earlier totals of one more uploaded byte push the ratio past 2.0, and the goal stops the
  // torrent.
  EXPECT_FALSE(item->SeedingGoalTick(st, TorrentStatus::Seeding).has_value());
  EXPECT_TRUE(item->IsComplete());
}

// A ratio goal of zero still gives the gauge a nonzero scale, so its factor stays finite.
TEST_F(Item, ARatioOfZeroGivesTheGaugeAFullScaleOfOne) {
  item->SetSeedingRatio(0.0, true);
  const auto& gauge = item->Chart().Gauge(client::ChartGauge::Time);
  EXPECT_EQ(gauge.maximum, 1.0);
  EXPECT_TRUE(std::isfinite(gauge.factor));
  EXPECT_EQ(item->SeedingGoalTick({}, TorrentStatus::Seeding), L"oo");
}

// The bcudp scheme is swapped in and out on udp URLs only; http trackers stay as they are.
TEST_F(Item, BitCometUdpSchemeTogglesOnUdpTrackersOnly) {
  Engine().trackers = {{"udp://a:80/announce", 0}, {"http://b/announce", 1}};
  item->SetBitCometUdp(true);
  item->ApplyUdpTrackerScheme();
  EXPECT_TRUE(item->HasUdpTracker());
  EXPECT_EQ(Engine().trackers[0].url, "bcudp://a:80/announce");
  EXPECT_EQ(Engine().trackers[1].url, "http://b/announce");
  item->SetBitCometUdp(false);
  item->ApplyUdpTrackerScheme();
  EXPECT_EQ(Engine().trackers[0].url, "udp://a:80/announce");

  // A torrent that went away answers so, and the caller says it; a fault
  // nobody expected is logged with its place.
  Engine().failing = {"replace_trackers"};
  // A torrent that is gone returns false and logs nothing. A fault with a message returns true and
  // logs it with the name prefix.
  EXPECT_FALSE(item->ApplyUdpTrackerScheme());
  EXPECT_TRUE(events.log.empty());
  Engine().failing.clear();
  Engine().faults["replace_trackers"] = "list locked";
  EXPECT_TRUE(item->ApplyUdpTrackerScheme());
  EXPECT_EQ(events.log,
            std::vector<std::wstring>{L"t1.torrent...: Fatal Error: Exception in the tracker edit: list locked"});
}

// The limits go in as upload then download. ApplySettings sends them and the peer ratio, as a
// float, to the engine.
TEST_F(Item, SettingsGoToTheEngine) {
  item->SetLimits({5000, 7000});
  ChangeGoal(*item, [](auto& goal) { goal.peer_ratio = 1.5; });
  item->ApplySettings();
  EXPECT_EQ(Engine().upload_limit, 5000);
  EXPECT_EQ(Engine().download_limit, 7000);
  EXPECT_EQ(Engine().ratio, 1.5f);
}

// 20480.7 is cut to 20480, and 1e12 is capped at INT_MAX. The gauge keeps the double as given.
TEST(ItemInfo, HexAndRateScale) {
  RecordingEvents events;
  FakeTorrentControl fake;
  auto item = MakeTorrent(fake, events, 0xAB);
  EXPECT_EQ(item->GetInfoHashHex(), L"AB000000000000000000000000000000000000A5");
  item->SetRateScale(20480.7, 1e12);
  EXPECT_EQ(item->RateScaleUp(), 20480);
  EXPECT_EQ(item->RateScaleDown(), 2147483647);
  EXPECT_EQ(item->Chart().Gauge(client::ChartGauge::Upload).maximum, 20480.7);
}

// Remove reports false because .FilterData is missing, yet it still deletes every file that
// exists.
TEST(ItemFiles, RemoveTriesEveryFile) {
  storage_test::temp_dir dir;
  RecordingEvents events;
  const std::string path = dir / "x.torrent";
  for (const char* suffix : {"", ".ResumeData", ".log.txt"}) storage_test::write_text(path + suffix, "x");
  TorrentItem item(std::wstring(path.begin(), path.end()), L"x", events);
  EXPECT_FALSE(item.Remove());  // no ".FilterData"
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Re-adding runs on a real .torrent file in the data folder.
class ReAdd : public ::testing::Test {
 protected:
  // Members are built before this body runs, so source, dir and path are ready. The torrent
  // dictionary is bencoded to path, and the attached engine torrent is given state a re-add must
  // carry over.
  ReAdd() {
    engine::torrent_metainfo info = source.info;
    const engine::entry file = info.build_torrent_dictionary();
    std::string bytes;
    engine::bencode(std::back_inserter(bytes), file);
    storage_test::write_text(path, bytes);
    item = std::make_unique<TorrentItem>(std::wstring(path.begin(), path.end()), L"r", events);
    item->SetSession(&fake);
    FakeTorrent t;
    t.paused = false;
    t.trackers = {{"http://edited/announce", 0}};
    t.filtered = {false, true, false};
    t.resume_data = engine::entry(engine::entry::dictionary_type{{"file-format", engine::entry("x")}});
    t.save_path = dir.path();
    // The engine lets go of the torrent on the third StepReAdd look.
    t.removal_polls = 3;
    item->Attach(fake.Put(info.info_hash(), t));
    hash = info.info_hash();
    item->SetStatus(TorrentStatus::Downloading);
    EXPECT_TRUE(item->Start(false));
  }
  FakeTorrent& Engine() { return fake.At(hash); }

  FakeTick tick;
  storage_test::temp_dir dir;
  // One 40000-byte file in pieces of 16384 bytes makes three pieces, which matches the three
  // filter flags.
  storage_test::test_torrent source{{{"r.bin", 40000}}, 16384, 3};
  // Relies on dir being declared before it.
  std::string path = dir / "r.torrent";
  FakeTorrentControl fake;
  RecordingEvents events;
  std::unique_ptr<TorrentItem> item;
  engine::sha1_hash hash;
};

// While ReAdd is pending, a second ReAdd is refused, and the item still counts as active.
TEST_F(ReAdd, TheTorrentComesBackWithItsSelectionTrackersLoginAndLimits) {
  item->SetTrackerLogin("user", "secret");
  ChangeLimits(*item, [](auto& limits) { limits.upload = 4096; });
  ASSERT_TRUE(item->ReAdd());
  EXPECT_TRUE(item->ReAddPending());
  EXPECT_TRUE(Engine().paused);
  EXPECT_TRUE(Engine().removing);
  // Still one of the running torrents while it is away.
  EXPECT_TRUE(item->IsActive());
  item->ApplySettings();  // the dialog's OK comes right after
  EXPECT_FALSE(item->ReAdd());

  item->StepReAdd();  // the engine holds it for two more looks
  item->StepReAdd();
  EXPECT_EQ(fake.adds, 0);
  item->StepReAdd();
  ASSERT_FALSE(item->ReAddPending());
  ASSERT_EQ(fake.adds, 1);
  // The new engine torrent gets the old save path, resume data, filter, trackers, login and
  // limits. It runs again because it was running before.
  const FakeTorrent& t = Engine();
  EXPECT_FALSE(t.compact_mode);
  EXPECT_EQ(t.block_size, 16384);
  EXPECT_EQ(t.save_path, dir.path());
  EXPECT_EQ(t.resume_data["file-format"].string(), "x");
  EXPECT_EQ(t.filtered, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(t.trackers.size(), 1u);
  EXPECT_EQ(t.trackers[0].url, "http://edited/announce");
  EXPECT_EQ(t.login_name, "user");
  EXPECT_EQ(t.login_password, "secret");
  EXPECT_EQ(t.upload_limit, 4096);
  EXPECT_FALSE(t.paused);
  EXPECT_TRUE(item->HasFilteredPieces());
  EXPECT_FALSE(item->ReAdd());  // once it has unwanted pieces
  EXPECT_TRUE(events.log.empty());
}

// A torrent paused before the re-add is not active while it is away. Resume and pause requests
// made meanwhile still post events, and the last one, the pause, holds after the add.
TEST_F(ReAdd, APausedTorrentStaysPausedAndAUserPauseMeanwhileHolds) {
  Engine().paused = true;
  ASSERT_TRUE(item->ReAdd());
  EXPECT_FALSE(item->IsActive());
  ASSERT_TRUE(item->Start(true));  // "Resume" while it is away
  EXPECT_EQ(events.events.size(), 1u);
  item->UserPause();
  EXPECT_EQ(events.events.size(), 2u);
  for (int i = 0; i < 3; ++i) item->StepReAdd();
  ASSERT_EQ(fake.adds, 1);
  EXPECT_TRUE(Engine().paused);
}

// The engine never lets go. The item keeps waiting at kReAddTimeoutMs minus 1, then gives up at
// exactly kReAddTimeoutMs with an Error and one log line.
TEST_F(ReAdd, GivesUpWhenTheEngineKeepsTheTorrent) {
  Engine().removal_polls = -1;
  ASSERT_TRUE(item->ReAdd());
  tick.Advance(client::kReAddTimeoutMs - 1);
  item->StepReAdd();
  EXPECT_TRUE(item->ReAddPending());
  tick.Advance(1);
  item->StepReAdd();
  EXPECT_FALSE(item->ReAddPending());
  EXPECT_EQ(item->Status(), TorrentStatus::Error);
  EXPECT_FALSE(item->IsStarted());
  EXPECT_EQ(fake.adds, 0);
  EXPECT_EQ(events.log.size(), 1u);
}

// A refused add leaves an invalid item with no filtered pieces, and the engine's message goes into
// the log.
TEST_F(ReAdd, AFailedAddLeavesAnError) {
  fake.fail_next_add = "no files in torrent";
  ASSERT_TRUE(item->ReAdd());
  for (int i = 0; i < 3; ++i) item->StepReAdd();
  EXPECT_FALSE(item->ReAddPending());
  EXPECT_EQ(item->Status(), TorrentStatus::Error);
  EXPECT_FALSE(item->IsStarted());
  EXPECT_FALSE(item->IsValid());
  EXPECT_FALSE(item->HasFilteredPieces());
  ASSERT_EQ(events.log.size(), 1u);
  EXPECT_EQ(events.log[0], L"r.torrent...: failed to add the torrent again: no files in torrent");
}

// Counts the .torrent file and its three side files, so 4 means none were deleted.
TEST_F(ReAdd, ATorrentTheEngineRefusedLeavesNoFilesBehind) {
  auto side_files = [&] {
    int count = 0;
    for (const char* suffix : {"", ".ResumeData", ".log.txt", ".FilterData"})
      count += std::filesystem::exists(path + suffix);
    return count;
  };
  for (const char* suffix : {".ResumeData", ".log.txt", ".FilterData"}) storage_test::write_text(path + suffix, "x");
  // A file error of a torrent the engine keeps: the files stay.
  item->StopOnFileError();
  EXPECT_EQ(side_files(), 4);
  // One it let go of, re-added or restored at start: they stay too.
  ASSERT_TRUE(item->ReAdd());
  for (int i = 0; i < 3; ++i) item->StepReAdd();
  Engine().gone = true;
  item->StopOnFileError();
  EXPECT_EQ(side_files(), 4);
  auto other = [&] {
    auto made = std::make_unique<TorrentItem>(std::wstring(path.begin(), path.end()), L"r", events);
    made->SetSession(&fake);
    made->Attach(item->Handle());
    return made;
  };
  auto restored = other();
  restored->MarkRestored();
  restored->StopOnFileError();
  EXPECT_EQ(side_files(), 4);

  // Added in this run and let go of at its check: refused.
  auto added = other();
  added->StopOnFileError();
  EXPECT_EQ(added->Status(), TorrentStatus::Error);
  EXPECT_EQ(side_files(), 0);
}

TEST_F(ReAdd, AnInfoDictionaryInAnotherKeyOrderComesBackUnderTheHashOfItsBytes) {
  // The same torrent, its info keys written "name", "length", "piece
  // length", "pieces".
  const engine::entry canonical = source.info.build_info_dictionary();
  // 60 bytes of pieces: three 20-byte SHA-1 digests.
  const std::string info = "d4:name5:r.bin6:lengthi40000e12:piece lengthi16384e6:pieces60:" +
                           canonical["pieces"].string() + "e";
  storage_test::write_text(path, "d8:announce12:http://t/ann4:info" + info + "e");
  const engine::sha1_hash raw_hash = engine::hasher(info.data(), static_cast<int>(info.size())).final();
  ASSERT_NE(raw_hash, hash);

  ASSERT_TRUE(item->ReAdd());
  for (int look = 0; look < 3; ++look) item->StepReAdd();
  ASSERT_FALSE(item->ReAddPending());
  EXPECT_EQ(item->Handle().info_hash(), raw_hash);
  ASSERT_TRUE(fake.At(raw_hash).info.has_value());
  EXPECT_EQ(fake.At(raw_hash).info->info_dictionary_bytes(), info);
}

// An unreadable file stops ReAdd before the engine torrent is touched, with one log line.
TEST_F(ReAdd, AnUnreadableTorrentFileLeavesTheTorrentRunning) {
  storage_test::write_text(path, "not bencoded");
  EXPECT_FALSE(item->ReAdd());
  EXPECT_FALSE(item->ReAddPending());
  EXPECT_FALSE(Engine().paused);
  EXPECT_FALSE(Engine().removing);
  EXPECT_EQ(events.log.size(), 1u);
}

}  // namespace
