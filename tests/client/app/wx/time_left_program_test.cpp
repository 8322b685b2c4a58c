// The real Quillfern program downloads 20 MiB from a local seed at 300 KB/s
// (its own download limit), under a window manager: within 5 s of the
// download's start, and again of its resume after a pause at 40 %, the
// time left its row shows is within a factor of 2 of the bytes left at that
// rate. The time left is read from the window's picture (tesseract), the
// bytes done from the caption's downloaded total.

#include "input_support.h"
#include "swarm_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace program_test;

namespace {

constexpr std::size_t kSize = 20 << 20;
constexpr double kRate = 300 * 1024;

struct TimeLeft : InputFixture {
  Swarm swarm;

  // What the first row shows, as read from its picture, the time left in
  // seconds once read; and the percent done, from the caption.
  struct RowTexts {
    double percent = 0;
    std::optional<double> seconds;
    std::string text;
  };
  RowTexts ReadRow(const std::string& picture) const {
    const wxImage shot = Shot();
    RowTexts row;
    if (!shot.IsOk()) return row;
    if (!picture.empty()) SavePng(shot, picture);
    // The tile's bottom band holds the time left on one plain colour in the
    // middle of the tile.
    const auto read = [&](int top, int height) {
      const wxImage band = shot.GetSubImage(wxRect(kRowLeft + 50, kRowTop + top, 70, height)).ConvertToGreyscale();
      const fs::path file = dir / "band.png";
      band.Scale(band.GetWidth() * 4, band.GetHeight() * 4, wxIMAGE_QUALITY_BICUBIC)
          .SaveFile(file.string(), wxBITMAP_TYPE_PNG);
      return Output("OMP_THREAD_LIMIT=1 tesseract '" + file.string() + "' stdout --psm 7 -c tessedit_char_whitelist=0123456789:.%hd 2>/dev/null");
    };
    const std::string time = read(76, 24);
    row.percent = std::max(0, DownloadedMiB(program)) * 100.0 / (kSize >> 20);
    row.text = std::to_string(row.percent) + "%|" + time;
    std::smatch m;
    if (std::regex_search(time, m, std::regex("([0-9]+):([0-9][0-9]):([0-9][0-9])")))
      row.seconds = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
    else if (std::regex_search(time, m, std::regex("^([0-9]+)h")))
      row.seconds = std::stod(m[1]) * 3600;
    else if (std::regex_search(time, m, std::regex("^([0-9]+)d")))
      row.seconds = std::stod(m[1]) * 86400;
    return row;
  }
};

TEST_F(TimeLeft, WithinSecondsOfEachStartTheTimeLeftIsNearTheTruth) {
  QF_REQUIRE_DISPLAY();
  if (!tracker_test::opentracker::available() || !tracker_test::transmission::available() ||
      !tracker_test::mktorrent_available())
    GTEST_FAIL() << "needs opentracker, transmission-daemon and mktorrent";
  ASSERT_TRUE(swarm.Start(kSize));
  Profile().WriteProfileInt("Configuration", "MaxDownloadRate", static_cast<int>(kRate));
  OwnServer(true);
  ASSERT_FALSE(HasFatalFailure());
  StartProgram({swarm.torrent->torrent_file});
  ASSERT_FALSE(HasFatalFailure());
  // From a start on (`started`: the first read that shows a time left; the
  // row shows none until the first bytes after a start), the reads 3 to 5 s
  // after it: the last one that read whole is within a factor of 2 of the
  // bytes left at the rate. (A machine under load may read none whole in
  // time: then the first one after counts.)
  using clock = std::chrono::steady_clock;
  const auto check_after = [&](clock::time_point started, const std::string& name) {
    std::optional<RowTexts> last;
    std::string reads;  // what was read, for a failure's message
    while (clock::now() < started + 5s || (!last && clock::now() < started + 30s)) {
      const bool counts = clock::now() >= started + 3s;
      RowTexts row = ReadRow(counts ? name : "");
      std::erase(row.text, '\n');
      reads += std::to_string(std::chrono::duration<double>(clock::now() - started).count()) + " s: " + row.text + "\n";
      if (counts && row.seconds) last = row;
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(last) << reads;
    const double truth = (1 - last->percent / 100) * static_cast<double>(kSize) / kRate;
    EXPECT_GT(*last->seconds, truth / 2) << reads;
    EXPECT_LT(*last->seconds, truth * 2) << reads;
  };
  clock::time_point started;
  ASSERT_TRUE(test_support::wait_until([&] {
    const RowTexts row = ReadRow("");
    started = clock::now();
    return row.seconds.has_value();
  }, 120s, 200ms)) << Log();
  check_after(started, "quillfern_time_left_started");
  // Paused at 40 % from the row's menu, then resumed.
  ASSERT_TRUE(test_support::wait_until([&] {
    return ReadRow("").percent >= 40;
  }, 120s, 200ms)) << Log();
  const auto [x, y] = std::pair{GeometryOf(window).x + kRowLeft + 83, GeometryOf(window).y + kRowTop + 50};
  ASSERT_TRUE(PickFromMenu(program, x, y, 1));  // "Pause"
  // (The caption counts the active torrents.)
  ASSERT_TRUE(test_support::wait_until([&] { return CountsShown(program, "0/4"); })) << Log();
  SavePng(Shot(), "quillfern_time_left_paused");
  ASSERT_TRUE(PickFromMenu(program, x, y, 1));  // "Resume"
  // Running again from where it stood: the row shows a time left anew once
  // the download moves (none before its first bytes).
  ASSERT_TRUE(test_support::wait_until([&] {
    const RowTexts row = ReadRow("");
    started = clock::now();
    return CountsShown(program, "1/4") && row.seconds.has_value();
  }, 120s, 200ms)) << Log();
  check_after(started, "quillfern_time_left_resumed");
  End();
}

}  // namespace
