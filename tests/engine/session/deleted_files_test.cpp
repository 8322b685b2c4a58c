// A download whose folder is deleted under it: the torrent stops with an
// error naming the file, its fast-resume data is refused at the next start,
// and the files are checked and fetched again until they match the seed's.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/alert_types.h"
#include "tests/engine/session/checked.h"
#include "tests/engine/session/swarm_fixture.h"

namespace fs = std::filesystem;
using namespace swarm_fixture;

namespace {

// Every alert popped so far.
struct alerts {
  explicit alerts(engine::session& s) : ses(s) {}
  template <class A>
  std::vector<std::string> of() {
    while (auto a = ses.pop_alert()) seen.push_back(std::move(a));
    std::vector<std::string> out;
    for (const auto& a : seen)
      if (dynamic_cast<const A*>(a.get())) out.push_back(a->msg());
    return out;
  }
  engine::session& ses;
  std::vector<std::unique_ptr<engine::alert>> seen;
};

int pieces_had(engine::session& s, const engine::sha1_hash& ih) {
  int n = 0;
  with_torrent(s, ih, [&](engine::torrent& t) { n = t.num_have(); });
  return n;
}

// Adds the torrent to `leech`, to be saved under `save`, once checked with
// the seed on 127.0.0.2 as its peer.
engine::torrent_handle fetch_from(engine::session& seed, engine::session& leech, const engine::torrent_metainfo& info,
                                  const fs::path& save) {
  engine::torrent_handle h = leech.add_torrent(info, save);
  h.resume();
  EXPECT_TRUE(engine_test::checked(h));
  add_peer(leech, info.info_hash(), engine::address(127, 0, 0, 2, seed.listen_port()));
  return h;
}

}  // namespace

// 4 x 12 MiB in 768 pieces; the leech's folder goes at three quarters.
TEST(DeletedFiles, FolderRemovedMidDownloadStopsTheTorrentAndTheRestartFetchesItAgain) {
  scratch_dir dir("qf_deleted_");
  const std::int64_t mib = 1024 * 1024;
  const std::vector<file_spec> files{{"a.bin", 12 * mib}, {"b.bin", 12 * mib}, {"c.bin", 12 * mib}, {"d.bin", 12 * mib}};
  const engine::torrent_metainfo info = make_torrent(dir.path / "seed", "payload", files, 65536);
  ASSERT_EQ(info.num_pieces(), 768);
  const auto ih = info.info_hash();
  const fs::path target = dir.path / "leech";

  auto seed = make_session(2);
  ASSERT_TRUE(seed->is_listening());
  seed->add_torrent(info, dir.path / "seed").resume();
  ASSERT_TRUE(wait_until([&] { return is_seed(*seed, ih); }));
  const engine::address seed_at(127, 0, 0, 2, seed->listen_port());

  engine::entry resume;
  {
    auto leech = make_session(3);
    leech->set_severity_level(engine::alert::debug);
    alerts log(*leech);
    // Slow enough that three quarters are seen before the end.
    leech->set_download_rate_limit(int(8 * mib));
    engine::torrent_handle h = leech->add_torrent(info, target);
    h.resume();
    ASSERT_TRUE(engine_test::checked(h));
    add_peer(*leech, ih, seed_at);
    ASSERT_TRUE(wait_until([&] { return pieces_had(*leech, ih) >= 768 * 3 / 4; }, std::chrono::seconds(120)));
    ASSERT_FALSE(is_seed(*leech, ih));
    fs::remove_all(target);

    ASSERT_TRUE(wait_until([&] { return !log.of<engine::file_error_alert>().empty(); }));
    const std::string error = log.of<engine::file_error_alert>().front();
    EXPECT_NE(error.find((fs::path("payload") / "").string()), std::string::npos) << error;
    EXPECT_NE(error.find(".bin"), std::string::npos) << error;
    EXPECT_TRUE(h.status().paused);
    EXPECT_TRUE(log.of<engine::torrent_finished_alert>().empty());
    resume = h.build_resume_data();
    ASSERT_EQ(resume.type(), engine::entry::dictionary_t);
  }
  EXPECT_FALSE(fs::exists(target / "payload"));
  fs::create_directories(target);

  auto leech = make_session(3);
  leech->set_severity_level(engine::alert::debug);
  alerts log(*leech);
  engine::torrent_handle h = leech->add_torrent(info, target, resume);
  h.resume();
  ASSERT_TRUE(engine_test::checked(h));
  ASSERT_EQ(log.of<engine::fastresume_rejected_alert>().size(), 1u);
  EXPECT_NE(log.of<engine::fastresume_rejected_alert>().front().find("payload"), std::string::npos);
  // Nothing of the lost data is taken as had.
  EXPECT_EQ(pieces_had(*leech, ih), 0);
  EXPECT_TRUE(log.of<engine::torrent_finished_alert>().empty());
  add_peer(*leech, ih, seed_at);
  ASSERT_TRUE(wait_until([&] { return is_seed(*leech, ih); }, std::chrono::seconds(120)));
  EXPECT_EQ(log.of<engine::torrent_finished_alert>().size(), 1u);
  EXPECT_TRUE(log.of<engine::file_error_alert>().empty());
  leech.reset();
  seed.reset();
  EXPECT_TRUE(same_files(dir.path / "seed" / "payload", target / "payload", files));
}

// A download that moves nothing (its one peer lacks the last piece, and
// has nothing more to give) while its folder goes: the look at its open
// files finds it all the same.
TEST(DeletedFiles, AStalledDownloadNoticesItsFolderIsGone) {
  scratch_dir dir("qf_deleted_");
  const std::vector<file_spec> files{{"a.bin", 1024 * 1024}, {"b.bin", 1024 * 1024}};
  const engine::torrent_metainfo info = make_torrent(dir.path / "seed", "payload", files, 16384);
  const auto ih = info.info_hash();
  {
    std::fstream last(dir.path / "seed" / "payload" / "b.bin", std::ios::in | std::ios::out | std::ios::binary);
    last.seekg(-1, std::ios::end);
    const char byte = char(last.get());
    last.seekp(-1, std::ios::end);
    last.put(char(byte ^ 1));
  }
  auto seed = make_session(2);
  engine::torrent_handle partial = seed->add_torrent(info, dir.path / "seed");
  partial.resume();
  ASSERT_TRUE(engine_test::checked(partial));
  ASSERT_EQ(pieces_had(*seed, ih), info.num_pieces() - 1);
  auto leech = make_session(3);
  leech->set_severity_level(engine::alert::debug);
  alerts log(*leech);
  engine::torrent_handle h = fetch_from(*seed, *leech, info, dir.path / "leech");
  ASSERT_TRUE(wait_until([&] { return pieces_had(*leech, ih) == info.num_pieces() - 1; }));
  // What was received is on disk, and nothing more is to come.
  with_torrent(*leech, ih, [](engine::torrent& t) { t.wait_for_disk(); });
  ASSERT_EQ(h.status().num_peers, 1);
  fs::remove_all(dir.path / "leech");
  ASSERT_TRUE(wait_until([&] { return !log.of<engine::file_error_alert>().empty(); }));
  EXPECT_NE(log.of<engine::file_error_alert>().front().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(h.status().paused);
}

// Seeds with no peer, so that nothing is read or written: one whose file is
// deleted while the check left it open, one whose file is replaced by
// another of the same size while it is closed (after a pause). Each stops
// with an error naming the file within seconds.
TEST(DeletedFiles, ASeedWithNoPeersNoticesItsFileDeletedOrReplaced) {
  scratch_dir dir("qf_deleted_");
  const std::vector<file_spec> files{{"a.bin", 1024 * 1024}, {"b.bin", 1024 * 1024}};
  const engine::torrent_metainfo gone = make_torrent(dir.path, "gone", files, 65536, 1);
  const engine::torrent_metainfo swapped = make_torrent(dir.path, "swapped", files, 65536, 2);
  auto ses = make_session(2);
  ses->set_severity_level(engine::alert::debug);
  alerts log(*ses);
  std::vector<engine::torrent_handle> handles;
  for (const auto* info : {&gone, &swapped}) {
    handles.push_back(ses->add_torrent(*info, dir.path));
    handles.back().resume();
    ASSERT_TRUE(engine_test::checked(handles.back()));
    ASSERT_TRUE(wait_until([&] { return is_seed(*ses, info->info_hash()); }));
  }
  handles[1].pause();
  handles[1].resume();
  ASSERT_TRUE(wait_until([&] { return !handles[1].status().paused; }));

  const auto error_naming = [&](const fs::path& file) {
    for (const std::string& e : log.of<engine::file_error_alert>())
      if (e == file.string() + ": No such file or directory") return true;
    return false;
  };
  fs::remove(dir.path / "gone" / "a.bin");
  EXPECT_TRUE(wait_until([&] { return error_naming(dir.path / "gone" / "a.bin"); }, std::chrono::seconds(5)))
      << testing::PrintToString(log.of<engine::file_error_alert>());
  EXPECT_TRUE(handles[0].status().paused);
  EXPECT_FALSE(handles[1].status().paused);

  const fs::path b = dir.path / "swapped" / "b.bin";
  std::ofstream(b.string() + ".new", std::ios::binary) << std::string(1024 * 1024, 'x');
  fs::rename(b.string() + ".new", b);
  EXPECT_TRUE(wait_until([&] { return error_naming(b); }, std::chrono::seconds(5)))
      << testing::PrintToString(log.of<engine::file_error_alert>());
  EXPECT_TRUE(handles[1].status().paused);
  EXPECT_EQ(log.of<engine::file_error_alert>().size(), 2u);
  // Nothing was made anew where the deleted file was.
  EXPECT_FALSE(fs::exists(dir.path / "gone" / "a.bin"));
}

// A download that has just finished (its seed let go, its files closed)
// whose file is deleted.
TEST(DeletedFiles, ADownloadJustFinishedNoticesItsFileDeleted) {
  scratch_dir dir("qf_deleted_");
  const std::vector<file_spec> files{{"a.bin", 256 * 1024}, {"b.bin", 256 * 1024}};
  const engine::torrent_metainfo info = make_torrent(dir.path / "seed", "payload", files, 16384);
  const auto ih = info.info_hash();
  auto seed = make_session(2);
  seed->add_torrent(info, dir.path / "seed").resume();
  ASSERT_TRUE(wait_until([&] { return is_seed(*seed, ih); }));
  auto leech = make_session(3);
  leech->set_severity_level(engine::alert::debug);
  alerts log(*leech);
  engine::torrent_handle h = fetch_from(*seed, *leech, info, dir.path / "leech");
  ASSERT_TRUE(wait_until([&] { return !log.of<engine::torrent_finished_alert>().empty(); }));
  const fs::path b = dir.path / "leech" / "payload" / "b.bin";
  fs::remove(b);
  EXPECT_TRUE(wait_until([&] { return !log.of<engine::file_error_alert>().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(log.of<engine::file_error_alert>(), std::vector<std::string>{b.string() + ": No such file or directory"});
  EXPECT_TRUE(h.status().paused);
}
