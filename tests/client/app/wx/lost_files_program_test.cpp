// The real Quillfern program seeding a torrent that no one is connected
// to: once its files are deleted, its row turns to Error within seconds,
// the log names the file, and the torrent gives up its running slot.

#include "client/common/color_scheme.h"
#include "program_support.h"
#include "tests/engine/session/swarm_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace program_test;

namespace {

// Pixels of the first row (166 x 100 at the client area's corner) in the
// colour `c` (a scheme colour: 0x00BBGGRR).
int RowPixels(client::ColorRef c) {
  std::vector<std::uint8_t> rgb;
  if (!gui_test::CaptureRootRect(kClientX, kClientY, 166, 100, rgb)) return 0;
  int n = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    n += rgb[i] == (c & 0xFF) && rgb[i + 1] == ((c >> 8) & 0xFF) && rgb[i + 2] == ((c >> 16) & 0xFF);
  return n;
}

struct LostFilesProgram : ProgramFixture {};

TEST_F(LostFilesProgram, ASeedWhoseFilesAreDeletedTurnsToError) {
  QF_REQUIRE_DISPLAY();
  // The payload where the program saves new torrents: its check finds it
  // whole, and it seeds.
  const engine::torrent_metainfo info = swarm_fixture::make_torrent(
      dir / "downloads", "payload", {{"a.bin", 1 << 20}, {"b.bin", 1 << 18}}, 1 << 14);
  const fs::path torrent = dir / "work" / "payload.torrent";
  std::ofstream(torrent, std::ios::binary) << "d8:announce22:http://127.0.0.1:1/ann4:info" << info.info_dictionary_bytes()
                                           << "e";
  Profile().WriteProfileInt("Configuration", "MaxActiveTorrent", 4);
  const fs::path log = dir / "lost.log";
  const pid_t pid = Start({torrent.string()}, log, dir / "work");
  ASSERT_TRUE(MainWindowShown(pid)) << ReadFile(log);
  // A seeding row's title is grey, an error row's gauges are pink.
  const client::DiagramColorTable colors = client::DiagramColorTable::Defaults(0);
  const client::ColorRef seeding = colors[client::kSeedingColors].title_background;
  const client::ColorRef error = colors[client::kErrorColors].upload.background;
  ASSERT_TRUE(test_support::wait_until([&] { return RowPixels(seeding) > 300 && CountsShown(pid, "1/4"); }))
      << RowPixels(seeding) << ReadFile(log);
  EXPECT_EQ(RowPixels(error), 0);
  EXPECT_TRUE(test_support::wait_until([&] { return ShootMainWindow("lost_files_seeding"); }));

  fs::remove_all(dir / "downloads" / "payload");
  const auto gone = test_support::wait_clock::now();
  EXPECT_TRUE(test_support::wait_until([&] { return RowPixels(error) > 300 && CountsShown(pid, "0/4"); }, 10s))
      << RowPixels(error) << WindowNames(pid) << ReadFile(log);
  std::cerr << "Error shown after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(test_support::wait_clock::now() - gone).count()
            << " ms\n";
  EXPECT_TRUE(test_support::wait_until([&] { return ShootMainWindow("lost_files_error"); }));
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find((dir / "downloads" / "payload").string() + "/"), std::string::npos) << text;
  EXPECT_NE(text.find(": No such file or directory"), std::string::npos) << text;
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  // Nothing was made anew where the files were.
  EXPECT_FALSE(fs::exists(dir / "downloads" / "payload"));
}

}  // namespace
