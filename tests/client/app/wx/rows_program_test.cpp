// The real Quillfern program under a window manager: every change of the
// window's size, of the list of rows and of the view shows every row that
// lies in sight, at once; with the progression charts on the rows keep
// room for one whole row above them, scrolling brings the last row whole
// into sight, and every text of a tile lies inside its place, four-digit
// rates of a download from a Transmission seed included.

#include "client/common/chart_logic.h"
#include "client/common/wx/wx_text_measurer.h"
#include "input_support.h"
#include "swarm_support.h"

#include <map>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace program_test;

namespace {

// The client area's corner in the window: below the caption, right of the
// left border; the rows start below the info box, 36 px down.
constexpr int kClientLeft = 9, kClientTop = 24, kRowsTop = 36;

struct RowsLayoutProgram : InputFixture {
  std::vector<fs::path> torrents;

  // Starts the program with the first of `names` on a fresh profile and
  // hands it the others by further starts, one by one.
  void StartWithTorrents(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      torrents.push_back(dir / (name + ".torrent"));
      WriteTorrent(torrents.back(), name);
    }
    StartProgram({torrents[0].string()});
    ASSERT_FALSE(HasFatalFailure());
    for (std::size_t i = 1; i < torrents.size(); ++i) {
      ASSERT_TRUE(Added(torrents[i - 1])) << Log();
      HandOver(torrents[i]);
    }
    ASSERT_TRUE(Added(torrents.back())) << Log();
  }
  // A further start hands the torrent over to the running program.
  void HandOver(const fs::path& torrent) {
    EXPECT_EQ(WaitExit(Start({torrent.string()}, dir / "handover.log", dir / "work")), 0);
  }
  bool Added(const fs::path& torrent) const {
    return test_support::wait_until([&] { return fs::exists(DataFolder() / torrent.filename()); });
  }
  // The window manager gives the window this size.
  void ResizeTo(int width, int height) {
    Shell("xdotool windowsize " + window + " " + std::to_string(width) + " " + std::to_string(height));
    ASSERT_TRUE(test_support::wait_until([&] {
      const Geometry g = GeometryOf(window);
      return g.width == width && g.height == height;
    })) << GeometryOf(window);
  }
};

// A tile drawn at its place (client coordinates of its top-left corner):
// its hub and its left sector differ from the pane's background, seen in
// the gap right of the tile.
bool TileDrawn(const wxImage& image, int left, int top) {
  const int x = kClientLeft + left, y = kClientTop + kRowsTop + top;
  if (x + 169 >= image.GetWidth() || y + 100 >= image.GetHeight()) return false;
  const gui_test::Rgb8 background = gui_test::PixelAt(image, x + 168, y + 50);
  return gui_test::PixelAt(image, x + 83, y + 50) != background &&
         gui_test::PixelAt(image, x + 15, y + 50) != background;
}

// How many tiles the first line draws, from the left.
int TilesOnFirstLine(const wxImage& image) {
  int count = 0;
  while (TileDrawn(image, count * 170, 0)) ++count;
  return count;
}

// How many strips the simple view draws, from the top: each 22 px high,
// one every 24 px from 2 px below the rows' top, 2 px in from the left.
int StripsDrawn(const wxImage& image) {
  int count = 0;
  for (;; ++count) {
    const int x = kClientLeft + 2, y = kClientTop + kRowsTop + 2 + count * 24;
    if (y + 22 >= image.GetHeight()) return count;
    const gui_test::Rgb8 background = gui_test::PixelAt(image, x - 1, y + 11);
    if (gui_test::PixelAt(image, x + 30, y + 2) == background || gui_test::PixelAt(image, x + 30, y + 19) == background)
      return count;
  }
}

TEST_F(RowsLayoutProgram, EverySizeListAndViewChangeShowsEveryRow) {
  QF_REQUIRE_DISPLAY();
  OwnServer(true);
  ASSERT_FALSE(HasFatalFailure());
  // A new profile: the window opens at 400 x 200, two tiles a line and
  // room for one line, so the third row starts out of sight.
  StartWithTorrents({"one", "two", "three"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(test_support::wait_until([&] { return CountsShown(program, "3/[0-9]+"); })) << WindowNames(program);
  ASSERT_TRUE(test_support::wait_until([&] { return TilesOnFirstLine(Shot()) == 2; }));
  SavePng(Shot(), "quillfern_rows_before_resize");

  // The window manager makes it 1240 x 860: one line of three tiles.
  auto tiles_become = [&](int expected, const std::string& png) {
    int tiles = 0;
    const bool ok = test_support::wait_until([&] { return (tiles = TilesOnFirstLine(Shot())) == expected; });
    SavePng(Shot(), png);
    return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << tiles << " tiles";
  };
  ResizeTo(1240, 860);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(tiles_become(3, "quillfern_rows_after_resize"));
  // One more torrent: a fourth tile.
  WriteTorrent(dir / "four.torrent", "four");
  HandOver(dir / "four.torrent");
  ASSERT_TRUE(Added(dir / "four.torrent")) << Log();
  EXPECT_TRUE(tiles_become(4, "quillfern_rows_one_more"));

  // The simple view: four strips; back to the tiles. (From the menu's
  // bottom: "Dump DHT tables", "Check for Update", the view, "Progression".)
  ASSERT_TRUE(PickFromMenu(program, GeometryOf(window).x + 700, GeometryOf(window).y + 500, -3));
  int strips = 0;
  EXPECT_TRUE(test_support::wait_until([&] { return (strips = StripsDrawn(Shot())) == 4; })) << strips;
  SavePng(Shot(), "quillfern_rows_simple_view");
  ASSERT_TRUE(PickFromMenu(program, GeometryOf(window).x + 700, GeometryOf(window).y + 500, -3));
  EXPECT_TRUE(tiles_become(4, "quillfern_rows_tile_view"));

  // The charts on: the first window's size keeps one line of tiles above
  // them; a window too low for any row, then large again.
  ASSERT_TRUE(PickFromMenu(program, GeometryOf(window).x + 700, GeometryOf(window).y + 500, -4));
  ResizeTo(400, 200);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(tiles_become(2, "quillfern_rows_charts_small"));
  ResizeTo(400, 90);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(tiles_become(0, "quillfern_rows_no_room"));
  ResizeTo(1240, 860);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(tiles_become(4, "quillfern_rows_with_charts"));
  End();
}

// The charts' font at a pixel height, as the program makes it.
std::shared_ptr<client::WxTextMeasurer> ChartFont(int height) {
  return std::make_shared<client::WxTextMeasurer>(
      wxFont(wxFontInfo(wxSize(0, height)).Family(wxFONTFAMILY_SWISS).FaceName("Arial")));
}

// The width of the text drawn in `place` of the tile at `left`, `top`
// (window coordinates): from its first to its last column of ink (pixels
// that differ from the place's most common colour) in the middle half of
// the place's lines.
int InkWidth(const wxImage& image, int left, int top, const client::Rect& place) {
  std::map<std::tuple<int, int, int>, int> colours;
  auto colour = [&](int x, int y) {
    const gui_test::Rgb8 c = gui_test::PixelAt(image, left + x, top + y);
    return std::tuple<int, int, int>{c.r, c.g, c.b};
  };
  for (int y = place.top; y < place.bottom; ++y)
    for (int x = place.left; x < place.right; ++x) ++colours[colour(x, y)];
  const auto background = std::max_element(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                           })->first;
  int ink_left = place.right, ink_right = place.left - 1;
  for (int y = place.top + place.Height() / 4; y < place.bottom - place.Height() / 4; ++y)
    for (int x = place.left; x < place.right; ++x)
      if (colour(x, y) != background) {
        ink_left = std::min(ink_left, x);
        ink_right = std::max(ink_right, x);
      }
  return std::max(0, ink_right - ink_left + 1);
}

TEST_F(RowsLayoutProgram, WithTheChartsOnTheLastRowIsSeenWholeAndEveryTextFitsItsPlace) {
  QF_REQUIRE_DISPLAY();
  OwnServer(true);
  ASSERT_FALSE(HasFatalFailure());
  // A new profile with the charts on: the first window (400 x 200) is too
  // low for both, the rows keep one line of tiles.
  Profile().WriteProfileInt("Configuration", "Show Diagram", 1);
  StartWithTorrents({"one", "two", "three"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(test_support::wait_until([&] { return CountsShown(program, "3/[0-9]+"); })) << WindowNames(program);
  // A tile is drawn whole: down to its rim's bottom.
  auto whole = [](const wxImage& image, int left) {
    const int x = kClientLeft + left + 83, y = kClientTop + kRowsTop;
    return TileDrawn(image, left, 0) && gui_test::PixelAt(image, x, y + 98) != gui_test::PixelAt(image, x + 85, y + 98);
  };
  ASSERT_TRUE(test_support::wait_until([&] {
    const wxImage shot = Shot();
    return TilesOnFirstLine(shot) == 2 && whole(shot, 0) && whole(shot, 170);
  }));
  SavePng(Shot(), "quillfern_rows_charts_first_line");

  // Down to the end: the last line, one tile, whole at the rows' top.
  Shell("xdotool windowfocus --sync " + window + " key Next Next Next");
  wxImage shot;
  ASSERT_TRUE(test_support::wait_until([&] {
    shot = Shot();
    return TilesOnFirstLine(shot) == 1 && whole(shot, 0);
  }));
  SavePng(shot, "quillfern_rows_charts_last_line");
  SavePng(shot.GetSubImage(wxRect(kClientLeft, kClientTop + kRowsTop, 166, 100)).Scale(166 * 6, 100 * 6),
          "quillfern_rows_charts_last_tile_zoomed");

  // Its texts, the rates ("0.0", no peer sends) and the state: each is
  // drawn whole (its ink as wide as the text needs at the font height
  // chosen for it) within a place inside the rim and off the hub.
  client::ChartLogic chart(L"three");
  chart.OnSize(166, 100, false, ChartFont(chart.FontHeight()));
  const client::ChartFonts fonts = [](int height) { return ChartFont(height); };
  for (const auto& [gauge, text] : {std::pair{client::ChartGauge::Upload, L"0.0"},
                                    {client::ChartGauge::Download, L"0.0"},
                                    {client::ChartGauge::Progress, L"Connecting"}}) {
    chart.SetText(gauge, text);
    const client::ChartTextFit fit = chart.TextFit(gauge, fonts);
    const int needed = ChartFont(fit.font_height)->TextWidth(text);
    const int ink = InkWidth(shot, kClientLeft, kClientTop + kRowsTop, fit.place);
    EXPECT_LE(needed, fit.place.Width()) << static_cast<int>(gauge);
    EXPECT_GE(ink, needed - 3) << static_cast<int>(gauge);
    EXPECT_LE(ink, needed) << static_cast<int>(gauge);
  }
  End();
}

// A download from a Transmission seed, held by "MaxDownloadRate" at about
// 3,300 KiB/s: the tile's download rate ("3328") shows every one of its
// four digits, in a font small enough for its place beside the hub.
TEST_F(RowsLayoutProgram, AFourDigitRateShowsEveryDigit) {
  QF_REQUIRE_DISPLAY();
  if (!tracker_test::opentracker::available() || !tracker_test::transmission::available() ||
      !tracker_test::mktorrent_available())
    GTEST_FAIL() << "needs opentracker, transmission-daemon and mktorrent";
  Swarm swarm;
  ASSERT_TRUE(swarm.Start(std::size_t{80} << 20));
  OwnServer(true);
  ASSERT_FALSE(HasFatalFailure());
  Profile().WriteProfileInt("Configuration", "MaxDownloadRate", 3400000);
  StartProgram({swarm.torrent->torrent_file});
  ASSERT_FALSE(HasFatalFailure());

  // Four digits take the width of "0000" (the digits are equally wide) at
  // the height the chart picks for them.
  client::ChartLogic chart(L"payload");
  chart.OnSize(166, 100, false, ChartFont(chart.FontHeight()));
  const client::ChartFonts fonts = [](int height) { return ChartFont(height); };
  chart.SetText(client::ChartGauge::Download, L"0000");
  const client::ChartTextFit fit = chart.TextFit(client::ChartGauge::Download, fonts);
  const int needed = ChartFont(fit.font_height)->TextWidth(L"0000");
  ASSERT_LE(needed, fit.place.Width());
  // The caption's downloaded total ("- 12/0MB") grows by 4 MiB or more in
  // two seconds: the rate, above 2,000 KiB/s, has four digits. Then the
  // rate's ink is as wide as four digits, no wider (a text cut at its
  // place would fill it) and no narrower (a digit missing).
  auto downloaded = [&] {
    std::smatch m;
    const std::string names = WindowNames(program);
    return std::regex_search(names, m, std::regex("Quillfern [0-9]+/[0-9]+ - ([0-9]+)/")) ? std::stoi(m[1]) : -1;
  };
  int ink = 0, mib = -1;
  wxImage shot;
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> totals;
  const bool shown = test_support::wait_until(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        mib = downloaded();
        totals.emplace_back(now, mib);
        const auto older = std::find_if(totals.rbegin(), totals.rend(), [&](const auto& t) { return now - t.first >= 2s; });
        if (older == totals.rend() || older->second < 0 || mib - older->second < 4) return false;
        shot = Shot();
        ink = InkWidth(shot, kClientLeft, kClientTop + kRowsTop, fit.place);
        return ink >= needed - 3 && ink <= needed;
      },
      kTransfer, 100ms);
  SavePng(shot, "quillfern_rows_four_digit_rate");
  if (shot.IsOk())
    SavePng(shot.GetSubImage(wxRect(kClientLeft, kClientTop + kRowsTop, 166, 100)).Scale(166 * 6, 100 * 6),
            "quillfern_rows_four_digit_rate_zoomed");
  EXPECT_TRUE(shown) << "ink " << ink << " of " << needed << " at " << mib << " MiB\n" << Log();
  End();
}

}  // namespace
