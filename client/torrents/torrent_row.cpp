/*
 * Turns each torrent tick into the row's chart needles, texts and title summary, and builds and
 * runs the row's context menu and hover hint. Paint records what is on screen, lets Show write the
 * new tick, and asks for a repaint only when something visible or the status has moved;
 * m_paintedStatus carries the status from one paint to the next. Show takes the progress text from
 * StateText, and the time text from the pause state, the download estimate or the seeding goal.
 * ContextMenu shows the entries Menu builds and passes the chosen id to RunCommand, which either
 * calls the torrent or returns a RowAction for the caller to carry out.
 */
#include "client/torrents/torrent_row.h"

#include "client/torrents/torrent_store.h"

#include "client/base/truncate.h"
#include "client/base/unexpected_fault.h"
#include "client/base/wide_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace client {
namespace {

// Goes before the file name and before each later line of the hover hint.
constexpr wchar_t kLineMark[] = L"\u25BA ";

// A rate in KiB/s: one decimal up to 2 KiB/s, whole numbers above.
std::wstring RateText(float rate) {
  // At most 2048 B/s keeps one decimal, so 1536 B/s shows "1.5". Faster rates go through
  // Truncate<int> and show a whole number of KiB/s.
  if (rate <= 2048.0f) return FormatWide("%.1lf", rate / 1024.0);
  return FormatWide("%d", Truncate<int>(rate / 1024.0));
}

// A needle value at the resolution the repaint test compares.
int Tenths(double value) { return Truncate<int>(value * 10); }

// Progress in percent, cut (not rounded) to tenths.
double Percent(float progress) { return std::floor(static_cast<double>(progress) * 1000) * 0.1; }

// "S:<wanted MB> U/D:<uploaded>/<downloaded><unit> R:<ratio>"; the unit
// follows the larger of the two totals, and without a download there is no
// ratio.
std::wstring StateSummary(std::uint64_t downloaded, std::uint64_t uploaded, std::uint64_t wanted) {
  // A single unit, chosen by the larger total, is used for both figures so that they can be
  // compared.
  const std::uint64_t larger = std::max(downloaded, uploaded);
  std::uint64_t divisor = 1073741824;
  const char* unit = "GB";
  // Up to 2048 bytes the unit is B, up to 2 MiB it is KB, up to 5 GiB it is MB, and above that GB.
  // For example, 3 MiB downloaded and 1 MiB uploaded gives a larger total of 3145728, which is
  // over 2097152, so the text reads "U/D:1/3MB".
  if (larger <= 2048) divisor = 1, unit = "B";
  else if (larger <= 2097152) divisor = 1024, unit = "KB";
  else if (larger <= 5368709120ull) divisor = 1048576, unit = "MB";
  // The wanted size is always shown in whole MB, whatever unit the totals use; integer division
  // shows anything under 1 MiB as 0.
  const auto mb = static_cast<unsigned long long>(wanted / 1048576);
  const auto u = static_cast<unsigned long long>(uploaded / divisor);
  const auto d = static_cast<unsigned long long>(downloaded / divisor);
  // With nothing downloaded the ratio would divide by zero, so it is left out. Otherwise 1 MiB
  // uploaded against 3 MiB downloaded gives "R:0.33".
  if (downloaded == 0) return FormatWide("S:%lluMB U/D:%llu/%llu%s", mb, u, d, unit);
  return FormatWide("S:%lluMB U/D:%llu/%llu%s R:%0.2f", mb, u, d, unit,
                    static_cast<double>(uploaded) / static_cast<double>(downloaded));
}

// A UTC time as "2007-Mar-05 14:02:11".
std::wstring SimpleDateTime(std::chrono::sys_seconds when) {
  // Indexed by the month number minus one, because chrono months run from 1 to 12.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Flooring to whole days splits the instant into a calendar date and a time of day that is never
  // negative, even before the epoch.
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(when - day);
  return FormatWide("%04d-%s-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                    kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<unsigned>(date.day()),
                    static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                    static_cast<int>(time.seconds().count()));
}

// Builds one menu entry; checked draws a tick beside it.
MenuItem Item(int id, const char* text, bool checked = false) {
  MenuItem item;
  item.id = id;
  item.text = text;
  item.checked = checked;
  return item;
}

}  // namespace

// --- painting a tick

bool TorrentRow::Paint(const std::optional<TorrentTick>& tick) {
  ChartLogic& chart = m_torrent.Chart();
  // Needles are compared in tenths, so a change too small to see causes no repaint.
  const int download_before = Tenths(chart.Gauge(ChartGauge::Download).value);
  const int upload_before = Tenths(chart.Gauge(ChartGauge::Upload).value);
  const std::wstring time_before = chart.Text(ChartGauge::Time);
  const std::wstring state_before = chart.Text(ChartGauge::Progress);
  const std::wstring summary_before = m_torrent.Settings().stateSummary;
  // An empty tick writes nothing. The torrent's Tick returns empty while a re-add is pending, when
  // the handle is invalid, or after a fault. A status change still counts as a change.
  if (tick) Show(*tick);
  // The colours follow the status: a new status with the same state text
  // ("Queued" waiting, then "Queued" for the check) is a change too.
  const bool changed = m_torrent.Settings().stateSummary != summary_before ||
                       Tenths(chart.Gauge(ChartGauge::Download).value) != download_before ||
                       Tenths(chart.Gauge(ChartGauge::Upload).value) != upload_before ||
                       chart.Text(ChartGauge::Time) != time_before || chart.Text(ChartGauge::Progress) != state_before ||
                       m_torrent.Status() != m_paintedStatus;
  // This is stored even when nothing repaints, so the next call compares against the latest
  // status.
  m_paintedStatus = m_torrent.Status();
  // The return value tells the caller whether the row was repainted.
  if (changed) m_torrent.Repaint();
  return changed;
}

// An empty result means the progress text is left as it is.
std::optional<std::wstring> TorrentRow::StateText(const TorrentTick& tick) const {
  const float progress = tick.status.progress;
  switch (tick.activity) {
    case TorrentActivity::Complete: return L"Complete";
    case TorrentActivity::Paused: return L"Paused";
    case TorrentActivity::Failed: return L"Error";
    case TorrentActivity::Waiting:
    case TorrentActivity::QueuedForCheck: return L"Queued";
    case TorrentActivity::Checking: return FormatWide("Chk %.1f%%", Percent(progress));
    case TorrentActivity::Connecting: return L"Connecting";
    // Traffic is flowing while the engine still says "connecting", so the previous text, for
    // example a percentage, stays on screen.
    case TorrentActivity::StillConnecting: return std::nullopt;
    case TorrentActivity::Metadata: return L"Metadata";
    case TorrentActivity::Downloading: return FormatWide("%.1f%%", Percent(progress));
    case TorrentActivity::Serving: return L"Serving";
    case TorrentActivity::Seeding: return L"Seeding";
    case TorrentActivity::Allocating: return FormatWide("Alloc %.1f%%", Percent(progress));
    case TorrentActivity::Unknown: break;
  }
  // Reached when the engine state was not mapped; RunningActivity has then set the status to
  // Error.
  return L"GAU";
}

void TorrentRow::Show(const TorrentTick& tick) {
  TorrentItem& t = m_torrent;
  ChartLogic& chart = t.Chart();
  const engine::torrent_status& status = tick.status;
  // The progress value is updated on every tick, even when StateText keeps the old text.
  chart.SetProgressValue(status.progress);
  if (std::optional<std::wstring> text = StateText(tick)) chart.SetText(ChartGauge::Progress, std::move(*text));
  // A running torrent that is neither downloading nor carrying a goal text keeps its previous time
  // text.
  if (status.paused) chart.SetText(ChartGauge::Time, L"---");
  else if (tick.activity == TorrentActivity::Downloading) ShowDownloadEstimate(status);
  else if (tick.goal_text) chart.SetText(ChartGauge::Time, *tick.goal_text);

  chart.SetDownloadValue(status.download_rate);
  chart.SetText(ChartGauge::Download, RateText(status.download_rate));
  chart.SetUploadValue(status.upload_rate);
  chart.SetText(ChartGauge::Upload, RateText(status.upload_rate));

  // The summary is only rebuilt while the state view is on. Otherwise the stored summary stays the
  // same, and Paint sees no change from it.
  if (t.Settings().showState) {
    t.SetStateSummary(StateSummary(t.DownloadedTotal(status), t.UploadedTotal(status), t.TotalWanted()));
    chart.SetTitleLabel(t.Settings().stateSummary);
  }
}

void TorrentRow::ShowDownloadEstimate(const engine::torrent_status& status) {
  TorrentItem& t = m_torrent;
  // Written as a negated comparison so that a NaN rate also shows "oo", the same as a rate of 0.09
  // or less.
  if (!(status.download_payload_rate > 0.09f)) {
    t.Chart().SetText(ChartGauge::Time, L"oo");
    return;
  }
  // The remaining bytes are the unfinished fraction of the wanted size. For example, progress 0.25
  // with 400 MB wanted leaves 300 MB.
  const double remaining = (1.0 - static_cast<double>(status.progress)) * static_cast<double>(t.TotalWanted());
  t.Chart().SetText(ChartGauge::Time,
                    t.EstimateText(remaining, t.DownloadedTotal(status), static_cast<double>(status.download_payload_rate)));
}

// --- context menu

std::vector<MenuItem> TorrentRow::Menu() const {
  namespace m = torrent_menu;
  const TorrentItem& t = m_torrent;
  // The pause state is read only from a valid handle.
  const bool valid = t.IsValid();
  const bool paused = valid && t.IsEnginePaused();
  const SeedingGoal& goal = t.Goal();
  const bool by_time = goal.mode == SeedingMode::ByTime;
  const MenuItem separator;
  std::vector<MenuItem> menu;
  // Resume is offered only for a valid, paused torrent. Pause, Queue and Remove are always
  // offered.
  if (valid && paused) menu.push_back(Item(m::kResume, "Resume"));
  menu.push_back(Item(m::kPause, "Pause"));
  menu.push_back(Item(m::kQueue, "Queue"));
  menu.push_back(Item(m::kRemove, "Remove"));
  menu.push_back(separator);
  menu.push_back(Item(m::kShowState, t.Settings().showState ? "Show name" : "Show state"));
  // Reannounce and the database nodes are offered only for a running torrent; Store() may be null.
  if (valid && !paused) {
    menu.push_back(Item(m::kReannounce, "Reannounce"));
    if (t.Store() && t.Store()->InDatabase()) menu.push_back(Item(m::kAddDbNodes, "Add DB nodes"));
  }
  if (t.HasUdpTracker()) menu.push_back(Item(m::kBitCometUdp, "BitComet UDP", t.BitCometUdp()));
  menu.push_back(separator);
  // Goal times are in milliseconds: 1800000 is 30 minutes, 3600000 is 60 minutes and 0 means
  // forever. An entry is ticked only when the goal is in ByTime mode.
  menu.push_back(Item(m::kSeeding30, "Seeding 0:30", by_time && goal.time == 1800000));
  menu.push_back(Item(m::kSeeding60, "Seeding 1:00", by_time && goal.time == 3600000));
  menu.push_back(Item(m::kSeedingForever, "Seeding Forever", by_time && goal.time == 0));
  menu.push_back(separator);
  menu.push_back(Item(m::kPriorityHigh, "Priority High", t.Priority() == TorrentPriority::High));
  menu.push_back(Item(m::kPriorityNormal, "Priority Normal", t.Priority() == TorrentPriority::Normal));
  menu.push_back(Item(m::kPriorityLow, "Priority Low", t.Priority() == TorrentPriority::Low));
  menu.push_back(separator);
  if (valid) menu.push_back(Item(m::kViewPeers, "View Peers"));
  // The error_code overload means a failed existence check simply hides the entry instead of
  // throwing.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(WideToUtf8(t.Path() + L".log.txt")), ec))
    menu.push_back(Item(m::kViewLog, "View Log"));
  MenuItem properties = Item(m::kProperties, "Properties");
  properties.is_default = true;
  menu.push_back(properties);
  return menu;
}

RowAction TorrentRow::RunCommand(int id, UiServices& ui) {
  namespace m = torrent_menu;
  TorrentItem& t = m_torrent;
  // Actions that need other windows are returned to the caller instead of being done here.
  RowAction action = RowAction::None;
  try {
    switch (id) {
      case m::kResume:
        if (!t.UserResume()) t.Log(L"failed to start.");
        break;
      case m::kPause:
        t.UserPause();
        break;
      case m::kQueue:
        t.UserQueue();
        break;
      case m::kRemove:
        t.RequestRemoval();
        break;
      case m::kShowState:
        t.SetShowState(!t.Settings().showState);
        // The title switches to the summary or back to the chart's name straight away, without
        // waiting for the next tick.
        t.Chart().SetTitleLabel(t.Settings().showState ? t.Settings().stateSummary : t.Chart().GetName());
        break;
      case m::kReannounce:
        // The try_ calls return false when the torrent has gone.
        if (!t.Handle().try_force_reannounce()) t.Log(kTorrentGone);
        break;
      case m::kAddDbNodes:
        action = RowAction::AddDatabaseNodes;
        break;
      case m::kBitCometUdp:
        t.SetBitCometUdp(!t.BitCometUdp());
        if (!t.ApplyUdpTrackerScheme()) t.Log(kTorrentGone);
        break;
      case m::kSeeding30:
        t.SetSeedingTime(1800000, true);
        break;
      case m::kSeeding60:
        t.SetSeedingTime(3600000, true);
        break;
      case m::kSeedingForever:
        t.SetSeedingTime(0, true);
        break;
      case m::kPriorityHigh:
        t.SetPriority(TorrentPriority::High);
        break;
      case m::kPriorityNormal:
        t.SetPriority(TorrentPriority::Normal);
        break;
      case m::kPriorityLow:
        t.SetPriority(TorrentPriority::Low);
        break;
      case m::kViewPeers:
        action = RowAction::ShowPeers;
        break;
      case m::kViewLog:
      {
        // The log path is built the same way as the existence check in Menu.
        const std::string log = WideToUtf8(t.Path() + L".log.txt");
        // OpenFile returns a failure text only when opening fails.
        if (const std::optional<std::string> failure = ui.OpenFile(log))
          ui.MessageBox("Could not open " + log + ":\n" + *failure, "Quillfern", MessageKind::Error);
      }
        break;
      case m::kProperties:
        action = RowAction::ShowProperties;
        break;
      default:
        // An unknown id returns early and skips the repaint.
        return RowAction::None;
    }
  } catch (...) {
    // After a logged exception the row still repaints and returns whatever action was set before
    // the throw.
    t.Log(UnexpectedFault("the torrent's menu"));
  }
  t.Repaint();
  return action;
}

std::vector<MenuItem> TorrentRow::OpenContextMenu() {
  // The hover state and highlight are set before the menu opens, so the row stays lit while the
  // menu is up.
  m_hover.SetHovering(true);
  m_torrent.Chart().SetHighlight(true);
  return Menu();
}

RowAction TorrentRow::ContextMenu(UiServices& ui, int screen_x, int screen_y) {
  const int id = ui.PopupMenu(OpenContextMenu(), screen_x, screen_y);
  // An id of 0 means the menu was dismissed without a choice.
  return id == 0 ? RowAction::None : RunCommand(id, ui);
}

// --- hover hint

HoverTracker::Step TorrentRow::Hover(HoverTracker::Step step) {
  // After every hover step the highlight follows the tracker's hovering state; the step goes back
  // to the caller unchanged.
  m_torrent.Chart().SetHighlight(m_hover.Hovering());
  return step;
}

HoverTracker::Step TorrentRow::OnMouseMove(Point at) { return Hover(m_hover.OnMotion(at)); }
HoverTracker::Step TorrentRow::OnHoverTimer() { return Hover(m_hover.OnTimer()); }
HoverTracker::Step TorrentRow::OnMouseLeave() { return Hover(m_hover.OnLeave()); }

std::wstring TorrentRow::HintText() const {
  const TorrentItem& t = m_torrent;
  // A torrent that is gone (also in the middle) shows its path.
  const std::optional<bool> metadata = t.Handle().try_has_metadata();
  if (!metadata) return t.Path();
  std::wstring text = kLineMark + t.FileName();
  if (!*metadata) return text + L"\nWaiting for metadata";
  // The torrent can vanish between these two calls, and the path is the fallback again.
  const std::optional<engine::torrent_metainfo> info = t.Handle().try_metainfo();
  if (!info) return t.Path();
  auto line = [&text](const std::wstring& item) { text += L"\n" + (kLineMark + item); };
  if (!info->comment().empty()) line(Utf8ToWide(info->comment()));
  std::wstring created;
  if (info->creation_date()) created = SimpleDateTime(*info->creation_date());
  // The date and the creator are joined by " by "; either one can appear alone.
  if (!info->creator().empty()) created += (created.empty() ? L"" : L" by ") + Utf8ToWide(info->creator());
  if (!created.empty()) line(L"Created: " + created);
  if (t.HasDhtNodes()) line(L"DHT bootstrap nodes available");
  return text;
}

// Used as the title of the peers window opened through RowAction::ShowPeers.
std::wstring TorrentRow::PeersDialogTitle() const { return m_torrent.FileName() + L" - Quillfern Peer Info"; }

}  // namespace client
