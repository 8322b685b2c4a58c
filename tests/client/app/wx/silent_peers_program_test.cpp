// The real Quillfern program behind a tracker reply of 100 addresses that
// never answer a connect (their SYNs are dropped, as firewalled peers' and
// departed peers' are) followed by one live seed: it reaches the seed within
// seconds and downloads the torrent. Connects to such addresses used to hold
// the program's few connect slots for the system's two minutes of SYN
// retries each.

#include "program_support.h"
#include "tests/engine/session/swarm_fixture.h"
#include "tests/engine/tracker/tracker_test_server.h"
#include "tests/support/silent_addresses.h"

#include <iostream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace program_test;

namespace {

using ReachingPeersProgram = ProgramFixture;

TEST_F(ReachingPeersProgram, ASeedBehindAHundredAddressesThatNeverAnswerIsReachedWithinSeconds) {
  QF_REQUIRE_DISPLAY();
  test_support::silent_addresses silent(100, 7);
  ASSERT_TRUE(silent.ok()) << silent.why();

  swarm_fixture::scratch_dir folder{"qf_silent_peers_"};
  const std::vector<swarm_fixture::file_spec> files = {{"payload.bin", 4 << 20}};
  const engine::torrent_metainfo info = swarm_fixture::make_torrent(folder.path, "payload", files, 1 << 16);
  auto seed = swarm_fixture::make_session(2);
  ASSERT_TRUE(seed->is_listening());
  engine::torrent_handle h = seed->add_torrent(info, folder.path);
  h.resume();
  ASSERT_TRUE(test_support::wait_until([&] { return h.is_valid() && h.is_seed(); }));

  std::string peers;
  for (const auto& e : silent.endpoints()) peers += test_support::silent_addresses::compact(e);
  peers += test_support::silent_addresses::compact({0x7f000002, seed->listen_port()});
  tracker_test::scripted_server tracker(false, [peers](const std::string&, int) {
    const std::string body = "d8:intervali1800e5:peers" + std::to_string(peers.size()) + ":" + peers + "e";
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  });
  const std::string announce = "http://127.0.0.1:" + std::to_string(tracker.port()) + "/announce";
  const fs::path file = dir / "work" / "payload.torrent";
  std::ofstream(file, std::ios::binary) << "d8:announce" << announce.size() << ":" << announce << "4:info"
                                        << info.info_dictionary_bytes() << "e";

  const fs::path log = dir / "program.log";
  const pid_t pid = Start({file.string()}, log, dir / "work");
  ASSERT_TRUE(MainWindowShown(pid)) << ReadFile(log);
  ASSERT_TRUE(test_support::wait_until([&] { return !tracker.requests().empty(); })) << ReadFile(log);
  // From its first announce on, the program has the whole torrent from the
  // seed within 20 seconds.
  const auto announced = std::chrono::steady_clock::now();
  const std::int64_t size = info.total_size();
  const bool complete =
      test_support::wait_until([&] { return seed->status().total_payload_upload >= size; }, 20s);
  std::cout << "the seed sent the torrent "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - announced).count()
            << " s after the announce\n";
  EXPECT_TRUE(complete) << ReadFile(log);
  EXPECT_TRUE(test_support::wait_until(
      [&] { return swarm_fixture::same_files(folder.path / "payload", dir / "downloads" / "payload", files); }))
      << ReadFile(log);
  EXPECT_TRUE(test_support::wait_until([&] { return ShootMainWindow("silent_peers_downloaded"); }));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0) << ReadFile(log);
}

}  // namespace
