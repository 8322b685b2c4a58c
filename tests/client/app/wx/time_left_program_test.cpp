// The real Quillfern program downloads 20 MiB from a local seed at 300 KB/s
// (its own download limit), under a window manager: within 5 s of the
// download's start, and again of its resume after a pause at 40 %, the
// time left its row shows is within a factor of 2 of the bytes left at that
// rate. The row's texts are read from the window's picture (tesseract).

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

  // What the first row shows, as read from its picture: the progress in
  // percent and the time left in seconds, each once read.
  struct RowTexts {
    std::optional<double> percent;
    std::optional<double> seconds;
    std::string text;
  };
  RowTexts ReadRow(const std::string& picture) const {
    const wxImage shot = Shot();
    RowTexts row;
    if (!shot.IsOk()) return row;
    if (!picture.empty()) SavePng(shot, picture);
    // The tile's top band holds the progress, its bottom band the time left,
    // each on one plain colour in the middle of the tile.
    const auto read = [&](int top, int height) {
      const wxImage band = shot.GetSubImage(wxRect(kRowLeft + 50, kRowTop + top, 70, height)).ConvertToGreyscale();
      const fs::path file = dir / "band.png";
      band.Scale(band.GetWidth() * 4, band.GetHeight() * 4, wxIMAGE_QUALITY_BICUBIC)
          .SaveFile(file.string(), wxBITMAP_TYPE_PNG);
      return Output("OMP_THREAD_LIMIT=1 tesseract '" + file.string() + "' stdout --psm 7 -c tessedit_char_whitelist=0123456789:.%hd 2>/dev/null");
    };
    const std::string progress = read(2, 24), time = read(76, 24);
    row.text = progress + "|" + time;
    std::smatch m;
    if (std::regex_search(progress, m, std::regex("([0-9]+\\.[0-9])%"))) row.percent = std::stod(m[1]);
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
  // From a start on (`started`: the first read that shows the download
  // running), the reads 3 to 6 s after it: the last one that read whole is
  // within a factor of 2 of the bytes left at the rate.
  using clock = std::chrono::steady_clock;
  const auto check_after = [&](clock::time_point started, const std::string& name) {
    std::optional<RowTexts> last;
    std::string reads;  // what was read, for a failure's message
    while (clock::now() < started + 6s) {
      const bool counts = clock::now() >= started + 3s;
      RowTexts row = ReadRow(counts ? name : "");
      std::erase(row.text, '\n');
      reads += std::to_string(std::chrono::duration<double>(clock::now() - started).count()) + " s: " + row.text + "\n";
      if (counts && row.percent && row.seconds) last = row;
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(last) << reads;
    const double truth = (1 - *last->percent / 100) * static_cast<double>(kSize) / kRate;
    EXPECT_GT(*last->seconds, truth / 2) << reads;
    EXPECT_LT(*last->seconds, truth * 2) << reads;
  };
  clock::time_point started;
  ASSERT_TRUE(test_support::wait_until([&] {
    const RowTexts row = ReadRow("");
    started = clock::now();
    return row.percent && *row.percent > 0;
  }, 120s, 200ms)) << Log();
  check_after(started, "quillfern_time_left_started");
  // Paused at 40 % from the row's menu, then resumed.
  ASSERT_TRUE(test_support::wait_until([&] {
    const RowTexts row = ReadRow("");
    return row.percent && *row.percent >= 40;
  }, 120s, 200ms)) << Log();
  const auto [x, y] = std::pair{GeometryOf(window).x + kRowLeft + 83, GeometryOf(window).y + kRowTop + 50};
  ASSERT_TRUE(PickFromMenu(program, x, y, 1));  // "Pause"
  // (The caption counts the active torrents.)
  ASSERT_TRUE(test_support::wait_until([&] { return CountsShown(program, "0/4"); })) << Log();
  SavePng(Shot(), "quillfern_time_left_paused");
  ASSERT_TRUE(PickFromMenu(program, x, y, 1));  // "Resume"
  // Running again once it finds the seed anew: past where it stood.
  double paused_at = 0;
  ASSERT_TRUE(test_support::wait_until([&] {
    paused_at = ReadRow("").percent.value_or(0);
    return CountsShown(program, "1/4") && paused_at >= 40;
  }, 60s, 200ms)) << Log();
  ASSERT_TRUE(test_support::wait_until([&] {
    const RowTexts row = ReadRow("");
    started = clock::now();
    return CountsShown(program, "1/4") && row.percent && *row.percent > paused_at;
  }, 120s, 200ms)) << Log();
  check_after(started, "quillfern_time_left_resumed");
  End();
}

}  // namespace
