/*
 * Ties one torrent of the list (its file path, chart, view and watchers) to an engine torrent
 * reached through a TorrentHandle, and drives its start, pauses, seeding goal, settings, re-add
 * and removal. While a re-add is pending, m_readd stands in for the engine torrent: the pause and
 * resume calls and IsValid answer from it. ReAdd pauses the torrent, keeps its engine state and
 * removes it. StepReAdd must then be called again and again: it waits until the old torrent
 * leaves, adds it back, waits for metadata, then restores the piece flags and the running state.
 * Each event is posted through TorrentEvents with the item's status at that moment.
 */
#include "client/torrents/torrent_item.h"

#include "client/common/paths.h"
#include "client/common/tick.h"
#include "client/base/truncate.h"
#include "client/base/unexpected_fault.h"
#include "client/base/wide_text.h"
#include "platform/clock.h"
#include "client/torrents/list_file_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace client {

// Picks a unit by size. 3725 s gives h=1, shown "1:02:05"; 18000 s gives h=5, "5h"; 90061 s gives
// h=25, "1d". With cap, over 240 hours shows "oo".
std::wstring FormatDuration(std::uint32_t seconds, bool cap) {
  const unsigned h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  if (cap && h > 240) return L"oo";
  if (h > 24) return FormatWide("%ud", h / 24);
  if (h > 4) return FormatWide("%uh", h);
  return FormatWide("%u:%02u:%02u", h, m, s);
}

TorrentItem::TorrentItem(std::wstring path, std::wstring title, TorrentEvents& events, ChartLogic* chart)
    : m_events(events), m_store(&ListFileSections()) {
  // Without a shared chart the item owns one built from its path, and the chart lives as long as
  // the item.
  if (!chart) {
    m_ownChart = std::make_unique<ChartLogic>(path);
    chart = m_ownChart.get();
  }
  m_chart = chart;
  m_chart->SetName(std::move(title));
}

// A null store falls back to the list file sections, so m_store is never null.
void TorrentItem::SetStore(TorrentStore* store) { m_store = store ? store : &ListFileSections(); }

TorrentItem::~TorrentItem() {
  ReleaseWatchers();
  if (m_view) m_view->DestroyView();
}

// Tells each watcher that the item is gone; runs first in the destructor, before the view is
// destroyed.
void TorrentItem::ReleaseWatchers() {
  // The list is moved out and cleared before any callback, so a watcher that calls RemoveWatcher
  // from TorrentGone finds an empty list and does not change the one being walked.
  const std::vector<TorrentWatcher*> watchers = std::move(m_watchers);
  m_watchers.clear();
  for (TorrentWatcher* watcher : watchers) watcher->TorrentGone(*this);
}

void TorrentItem::AddWatcher(TorrentWatcher* watcher) {
  // A duplicate is ignored, so each watcher hears TorrentGone once.
  if (std::find(m_watchers.begin(), m_watchers.end(), watcher) == m_watchers.end()) m_watchers.push_back(watcher);
}

void TorrentItem::RemoveWatcher(TorrentWatcher* watcher) { std::erase(m_watchers, watcher); }

std::wstring TorrentItem::FileName() const {
  const std::wstring& path = Path();
  // A path in the data folder: a backslash is part of the name.
  const std::size_t slash = path.rfind(L'/');
  // "data/abc.torrent" gives "abc.torrent"; a path with no slash is returned whole.
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Calls the given TorrentEvents member with this item and its Status() at the time of the call.
void TorrentItem::Post(void (TorrentEvents::*event)(TorrentItem&, int)) { (m_events.*event)(*this, Status()); }

void TorrentItem::Repaint() {
  if (m_view) m_view->Repaint();
}

void TorrentItem::Log(std::wstring_view text) {
  // Each line begins with the first 10 characters of the file name and "...: ".
  m_events.LogLine(FileName().substr(0, 10) + L"...: " + std::wstring(text));
}

std::wstring TorrentItem::GetInfoHashHex() const {
  std::wstring hex;
  // Two upper-case hex digits per info-hash byte, in byte order.
  for (std::uint8_t byte : m_handle.info_hash()) hex += FormatWide("%02X", byte);
  return hex;
}

// --- the engine torrent, also while a re-add is pending

bool TorrentItem::IsValid() const { return m_readd || m_handle.is_valid(); }

bool TorrentItem::IsEnginePaused() const {
  // A pending re-add reports the state it will restore; a gone torrent counts as paused.
  return m_readd ? !m_readd->resume : m_handle.try_is_paused().value_or(true);
}

bool TorrentItem::PauseEngine() {
  // During a re-add only the wish is recorded, to be applied when the torrent is back; that always
  // succeeds.
  if (!m_readd) return m_handle.try_pause();
  m_readd->resume = false;
  return true;
}

bool TorrentItem::ResumeEngine() {
  if (!m_readd) return m_handle.try_resume();
  m_readd->resume = true;
  return true;
}

bool TorrentItem::IsActive() const { return m_started && IsValid() && !IsEnginePaused(); }

// --- start and stop

bool TorrentItem::Start(bool post) {
  // A user pause wins over any start: the item stays stopped and reports false.
  if (m_userPaused) {
    m_started = false;
    SetStatus(TorrentStatus::Paused);
    return false;
  }
  std::wstring failure;
  try {
    m_started = true;
    SetStatus(TorrentStatus::Downloading);
    // The view's timer is armed once per item, at its first start.
    if (!m_timerArmed) {
      if (m_view) m_view->ArmTimer();
      m_timerArmed = true;
    }
    // Success leaves m_started set and the status Downloading.
    if (StartEngine(post)) return true;
    // A torrent the engine no longer has cannot run: that is no start.
    failure = kTorrentGone;
  } catch (...) {
    failure = UnexpectedFault("the torrent's start");
  }
  // Every failure leaves the item stopped and in Error, with the reason logged.
  m_started = false;
  SetStatus(TorrentStatus::Error);
  Log(failure);
  return false;
}

bool TorrentItem::StartEngine(bool post) {
  // Outside a re-add, the tracker edit runs at each start, and its failure means the torrent is
  // gone.
  if (!IsValid() || (!m_readd && !ApplyUdpTrackerScheme())) return false;
  // A torrent that already runs counts as started, and nothing is posted.
  if (!IsEnginePaused()) return true;
  if (!ResumeEngine()) return false;
  // TorrentStarted is posted only when this call resumed the torrent and post was asked for.
  if (post) Post(&TorrentEvents::TorrentStarted);
  return true;
}

void TorrentItem::StopOnSeedingGoal() {
  try {
    // A failed pause is only logged; the item is still marked complete and stopped.
    if (!PauseEngine()) Log(kTorrentGone);
  } catch (...) {
    Log(UnexpectedFault("the stop at the seeding goal"));
  }
  m_started = false;
  m_complete = true;
  // TorrentStopped sees the status from before this stop, since Seeding is set after it.
  Post(&TorrentEvents::TorrentStopped);
  SetStatus(TorrentStatus::Seeding);
}

void TorrentItem::StopOnFileError() {
  bool dropped = false;
  try {
    // Dropped between the two calls: paused already (the files are kept).
    if (IsValid()) PauseEngine();
    else dropped = true;
  } catch (...) {
    Log(UnexpectedFault("the stop on a file error"));
  }
  // TorrentStopped is posted only if the item was running.
  const bool was_started = m_started;
  m_started = false;
  SetStatus(TorrentStatus::Error);
  if (was_started) Post(&TorrentEvents::TorrentStopped);
  // The engine let go at its first check a torrent added in this run: it
  // refused it. Its copy would come back at every start as a torrent
  // without a section; a restored or re-added one keeps its files for the
  // user to mend.
  if (dropped && !m_restored && !m_reAdded) {
    // What its store keeps of it goes the way of a removal.
    m_store->Refused(*this);
    // Deleted after the store has let go of it, so nothing of this torrent is left.
    DeleteFiles();
  }
  Repaint();
}

void TorrentItem::UserPause() {
  // The flag makes every later Start stay paused until UserResume or UserQueue clears it.
  m_userPaused = true;
  SetStatus(TorrentStatus::Paused);
  PauseAndTell();
}

void TorrentItem::UserQueue() {
  // Clears the user pause but still pauses the engine, so the next Start can run it.
  m_userPaused = false;
  PauseAndTell();
}

bool TorrentItem::UserResume() {
  m_userPaused = false;
  return Start(true);
}

void TorrentItem::PauseAndTell() {
  try {
    // Nothing is posted for a torrent that is gone or paused already.
    if (!IsValid() || IsEnginePaused()) return;
    if (PauseEngine()) Post(&TorrentEvents::TorrentStopped);
    else Log(kTorrentGone);
  } catch (...) {
    Log(UnexpectedFault("the pause"));
  }
}

// --- seeding goal

void TorrentItem::SetSeedingTime(std::uint32_t milliseconds, bool force) {
  m_goal.mode = SeedingMode::ByTime;
  // An existing time goal is kept unless forced; the seeding clock always restarts now.
  if (m_goal.time == kSeedingTimeUnset || force) m_goal.time = milliseconds;
  m_seedingStart = TickMs();
  // A zero goal gives the chart a scale of 1.0.
  m_chart->SetTimeMaximum(m_goal.time == 0 ? 1.0 : static_cast<double>(m_goal.time));
  Repaint();
}

void TorrentItem::SetSeedingRatio(double ratio, bool force) {
  m_goal.mode = SeedingMode::ByRatio;
  // Without force the ratio argument is ignored and the current goal is kept.
  if (force) m_goal.ratio = ratio;
  m_seedingStart = TickMs();
  // The chart takes a full scale of 0 or below (or NaN) as 1.0.
  m_chart->SetTimeMaximum(m_goal.ratio);
  Repaint();
}

void TorrentItem::SetEarlierTotals(std::uint64_t uploaded, std::uint64_t downloaded) {
  // The bases hold totals from earlier runs; DownloadedTotal and UploadedTotal add them to the
  // engine's counters.
  m_settings.uploadedBase = uploaded;
  m_settings.downloadedBase = downloaded;
}

bool TorrentItem::ArmSeedingGoal(std::uint32_t milliseconds, double ratio) {
  // Re-arms the current mode without force, so the goal values stay and only the seeding clock
  // restarts; with no mode set it returns false.
  if (m_goal.mode == SeedingMode::ByTime) SetSeedingTime(milliseconds, false);
  else if (m_goal.mode == SeedingMode::ByRatio) SetSeedingRatio(ratio, false);
  else return false;
  return true;
}

std::uint64_t TorrentItem::DownloadedTotal(const engine::torrent_status& status) const {
  // A negative engine counter is taken as 0 before the base is added.
  return m_settings.downloadedBase + static_cast<std::uint64_t>(std::max<std::int64_t>(status.total_payload_download, 0));
}

std::uint64_t TorrentItem::UploadedTotal(const engine::torrent_status& status) const {
  return m_settings.uploadedBase + static_cast<std::uint64_t>(std::max<std::int64_t>(status.total_payload_upload, 0));
}

std::wstring TorrentItem::EstimateText(double remaining, std::uint64_t moved, double rate) {
  const std::uint32_t seconds = m_eta.Estimate(remaining, moved, rate, TickMs());
  // An unset estimate is shown as "oo".
  return seconds == kEtaUnset ? L"oo" : FormatDuration(seconds, true);
}

// Returns the text for the remaining goal, or none when this tick stopped the torrent or no mode
// is set.
std::optional<std::wstring> TorrentItem::SeedingGoalTick(const engine::torrent_status& status, int status_before) {
  if (m_goal.mode == SeedingMode::ByTime) {
    // "oo" while the goal is 0, the clock has not started, or the torrent was not seeding before
    // this tick.
    if (m_goal.time == 0 || m_seedingStart == 0 || status_before != TorrentStatus::Seeding) return L"oo";
    const std::uint32_t elapsed = platform::elapsed_ms(TickMs(), m_seedingStart);
    if (elapsed > m_goal.time) {
      StopOnSeedingGoal();
      return std::nullopt;
    }
    // With a goal of 3600000 ms and 600000 elapsed, 3000000 remain, shown as "0:50:00".
    const std::uint32_t remaining = m_goal.time - elapsed;
    m_chart->SetTimeValue(remaining);
    return FormatDuration(remaining / 1000, false);
  }
  if (m_goal.mode == SeedingMode::ByRatio) {
    // "oo" also while nothing is being uploaded, since no estimate can be made.
    if (m_goal.ratio == 0.0 || status_before != TorrentStatus::Seeding || status.upload_payload_rate == 0.0f)
      return L"oo";
    const double ratio =
        static_cast<double>(UploadedTotal(status)) / (static_cast<double>(DownloadedTotal(status)) + 1);
    if (ratio > m_goal.ratio) {
      StopOnSeedingGoal();
      return std::nullopt;
    }
    m_chart->SetTimeValue(m_goal.ratio - ratio);
    // The unmet share of the goal, scaled by the wanted size: ratio 1.0, goal 2.0 and 1000 wanted
    // bytes give 500.
    const double remaining = (1 - ratio / m_goal.ratio) * static_cast<double>(m_totalWanted);
    return EstimateText(remaining, UploadedTotal(status), status.upload_payload_rate);
  }
  return std::nullopt;
}

void TorrentItem::SetRateScale(double upload_scale, double download_scale) {
  // The item keeps truncated whole values; the chart gets the exact ones.
  m_rateScaleUp = Truncate<std::int32_t>(upload_scale);
  m_rateScaleDown = Truncate<std::int32_t>(download_scale);
  m_chart->SetMaxima(upload_scale, download_scale);
}

// --- settings handed to the engine

bool TorrentItem::ApplyLimits() {
  // Stops at the first refusal: download limit, then upload limit, then the peer ratio as a float.
  // False means the torrent is gone.
  return m_handle.try_set_download_limit(m_limits.download) && m_handle.try_set_upload_limit(m_limits.upload) &&
         m_handle.try_set_ratio(static_cast<float>(m_goal.peer_ratio));
}

void TorrentItem::ApplySettings() {
  try {
    if (!IsValid()) return;
    // A torrent being re-added gets them when it is back.
    if (!m_readd && !ApplyLimits()) {
      Log(kTorrentGone);
      return;
    }
    // Re-arming a seeding torrent restarts its seeding clock.
    if (Status() == TorrentStatus::Seeding) {
      ArmSeedingGoal(m_goal.time, m_goal.ratio);
    }
  } catch (...) {
    Log(UnexpectedFault("the torrent's settings"));
  }
}

bool TorrentItem::ApplyUdpTrackerScheme() {
  try {
    std::optional<std::vector<engine::announce_entry>> trackers = m_handle.try_trackers();
    if (!trackers) return false;
    for (engine::announce_entry& tracker : *trackers) {
      if (tracker.url.starts_with("udp")) {
        m_hasUdpTracker = true;
        if (m_bitCometUdp) tracker.url.insert(0, "bc");
      } else if (tracker.url.starts_with("bcu") && !m_bitCometUdp) {
        tracker.url.erase(0, 2);
      }
    }
    // The whole edited list replaces the engine's.
    return m_handle.try_replace_trackers(*trackers);
  } catch (...) {
    Log(UnexpectedFault("the tracker edit", kFatalError));
    // An unexpected fault counts as success, so Start goes on instead of calling the torrent gone.
    return true;
  }
}

bool TorrentItem::SetTrackerLogin(const std::string& name, const std::string& password) {
  // The login is kept so that StepReAdd can give it to the re-added torrent; during a re-add it is
  // only stored.
  m_trackerLogin = TrackerLogin{name, password};
  return m_readd || m_handle.try_set_tracker_login(name, password);
}

// --- re-add

bool TorrentItem::ReadTorrentFile(std::string& bytes) {
  return m_store->ReadMetainfo(*this, bytes);
}

bool TorrentItem::ReadTorrentCopy(std::string& bytes) {
  // Reads the copy at Path() as raw bytes; a read error or an empty file is logged and fails.
  std::ifstream in(WideToPath(Path()), std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (!in.bad() && !bytes.empty()) return true;
  Log(L"cannot read the torrent file.");
  return false;
}

bool TorrentItem::ReAdd() {
  // Refused once pieces are filtered, while a re-add is pending, without a session, or for a
  // torrent that is gone.
  if (m_hasFilteredPieces || m_readd || !m_session || !m_handle.is_valid()) return false;
  // Read the .torrent before touching the engine torrent, so that a
  // failure leaves it running as it was.
  std::string bytes;
  if (!ReadTorrentFile(bytes)) return false;
  ReAddState state;
  try {
    state.info = engine::torrent_metainfo(bytes.data(), bytes.size());
  } catch (const std::exception&) {
    Log(L"cannot read the torrent file.");
    return false;
  }
  // Stays true when the state cannot be read, so the fallback below never resumes a torrent that
  // may have been paused.
  bool was_paused = true;
  try {
    const std::optional<bool> paused = m_handle.try_is_paused();
    was_paused = paused.value_or(true);
    state.resume = !was_paused;
    // Removal goes ahead only if the paused state was known, the pause took and all engine state
    // was taken.
    if (paused && m_handle.try_pause() && TakeEngineState(state)) {
      // The old handle stays valid until the engine lets go, which StepReAdd waits for.
      m_session->remove_torrent(m_handle);
      state.started_at = TickMs();
      m_readd = std::move(state);
      // Marks the torrent as re-added, so a later file error keeps its files.
      m_reAdded = true;
      return true;
    }
    Log(kTorrentGone);
  } catch (...) {
    Log(UnexpectedFault("the re-add"));
  }
  // It runs on as it was, if it is still there.
  try {
    // Undoes the pause taken above.
    if (!was_paused) m_handle.try_resume();
  } catch (...) {
    Log(UnexpectedFault("the re-add"));
  }
  return false;
}

bool TorrentItem::TakeEngineState(ReAddState& state) const {
  std::optional<engine::entry> resume_data = m_handle.try_build_resume_data();
  std::optional<std::vector<bool>> pieces = m_handle.try_filtered_pieces();
  std::optional<std::filesystem::path> save_path = m_handle.try_save_path();
  std::optional<std::vector<engine::announce_entry>> trackers = m_handle.try_trackers();
  std::optional<engine::torrent_status> status = m_handle.try_status();
  // All five or nothing: if any is none, the torrent is gone and state is left as it was.
  if (!resume_data || !pieces || !save_path || !trackers || !status) return false;
  state.resume_data = std::move(*resume_data);
  state.pieces = std::move(*pieces);
  state.save_path = std::move(*save_path);
  state.trackers = std::move(*trackers);
  state.status = std::move(*status);
  return true;
}

void TorrentItem::FailReAdd(std::wstring_view text) {
  // Drops the pending state, so the item answers from m_handle again.
  m_readd.reset();
  m_started = false;
  SetStatus(TorrentStatus::Error);
  Log(text);
  Repaint();
}

void TorrentItem::StepReAdd() {
  if (!m_readd) return;
  ReAddState& state = *m_readd;
  if (!state.added) {
    // Until the engine drops the old torrent, each step only checks the timeout.
    if (m_handle.is_valid()) {
      if (platform::elapsed_ms(TickMs(), state.started_at) >= kReAddTimeoutMs)
        FailReAdd(L"the engine did not release the torrent.");
      return;
    }
    try {
      // Adds the torrent back with the kept save path and resume data; m_handle now names the new
      // torrent.
      m_handle = m_session->add_torrent(state.info, state.save_path, state.resume_data, false, kReAddBlockSize);
      state.added = true;
      // The trackers as the user edited them, not those of the .torrent. One
      // that went away at once is found so below.
      m_handle.try_replace_trackers(state.trackers);
      if (m_trackerLogin) m_handle.try_set_tracker_login(m_trackerLogin->name, m_trackerLogin->password);
      ApplyLimits();
    } catch (const std::exception& e) {
      FailReAdd(L"failed to add the torrent again: " + Utf8ToWide(e.what()));
      return;
    }
  }
  // The engine takes piece flags only once it has checked the files; the
  // torrent stays paused until it has them.
  try {
    const std::optional<bool> metadata = m_handle.try_has_metadata();
    // Waits for metadata while the torrent stays paused.
    if (metadata && !*metadata) return;
    if (!metadata || !m_handle.try_filter_pieces(state.pieces) || (state.resume && !m_handle.try_resume()))
      return FailReAdd(kTorrentGone);
    // Once pieces are filtered, ReAdd refuses any later re-add, and the re-add is complete.
    m_hasFilteredPieces = true;
    m_readd.reset();
  } catch (...) {
    FailReAdd(UnexpectedFault("the re-add"));
  }
}

// --- removal

bool TorrentItem::Remove() {
  // The files go only once the store has removed the torrent.
  if (!m_store->Remove(*this)) return false;
  return DeleteFiles();
}

std::filesystem::path TorrentItem::SideFile(std::wstring_view suffix) const {
  // An empty suffix names the .torrent copy itself.
  return WideToPath(Path() + std::wstring(suffix));
}

bool TorrentItem::DeleteFiles() {
  bool all = true;
  for (const std::wstring_view suffix : {std::wstring_view(), kResumeDataSuffix, kLogFileSuffix, kFilterDataSuffix}) {
    std::error_code ec;
    // Every file is tried even after a failure; one that did not exist also makes the result
    // false.
    if (!std::filesystem::remove(SideFile(suffix), ec)) all = false;
  }
  return all;
}

}  // namespace client
