/*
 * Keeps the state of a torrent's properties dialog apart from its controls: the texts of five
 * edits, the tracker rows and the files' wanted marks. The constructor fills them from the
 * torrent, and `Refresh`, called on a timer, fills the file list once metadata appears and returns
 * the figures to show. Host lookups for tracker rows are queued by `StartLookup`, handed out by
 * `TakeLookups` and answered through `HostResolved`, matched by a lookup key. `Check` reports the
 * first edit whose text is refused. `Apply` then writes the trackers, the file selection and the
 * settings back to the torrent.
 */
#include "client/dialogs/torrent_details_model.h"

#include "client/common/list_edit.h"
#include "client/torrents/torrent_item.h"
#include "client/base/wide_text.h"
#include "platform/profile.h"

#include <algorithm>
#include <utility>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

namespace client {

namespace id = details_id;

namespace {

// Upper ends of the "+" steps.
constexpr std::int32_t kLimitStepCeiling = 16777215;    // bytes per second
// Stepping up adds only while the value is below its ceiling, so a value at or over it stays as it
// is.
constexpr std::uint32_t kTimeStepCeiling = 134217727;   // milliseconds
constexpr std::uint32_t kTimeStep = 300000;             // 5 minutes
constexpr double kRatioStepCeiling = 1000;
constexpr double kRatioStep = 0.5;

// Profile section that holds the column widths read by Load and written by Save.
constexpr std::string_view kConfiguration = "Configuration";

// Blanks are the space and the characters from tab to carriage return.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Index of the first character that is not blank, or the text's size when all of it is blank.
std::size_t SkipBlanks(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// printf's "%.Nf" without the user's decimal comma.
std::wstring Fixed(double value, int decimals) {
  // `to_chars` ignores the locale, so `Fixed(1.5, 2)` gives "1.50" even where the user's decimal
  // separator is a comma; a value whose digits do not fit the buffer gives an empty string.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? Utf8ToWide(std::string_view(buffer, std::size_t(end - buffer))) : std::wstring();
}

// The position of the edit of a "+" or "-" button, by the edit's id.
int EditOf(int button) {
  // 0 means the control is no step button, and Step returns 0 for it.
  switch (button) {
    case id::kUploadDown:
    case id::kUploadUp:
      return id::kUploadLimit;
    case id::kDownloadDown:
    case id::kDownloadUp:
      return id::kDownloadLimit;
    case id::kSeedingTimeDown:
    case id::kSeedingTimeUp:
      return id::kSeedingTime;
    case id::kSeedingRatioDown:
    case id::kSeedingRatioUp:
      return id::kSeedingRatio;
    case id::kPeerRatioDown:
    case id::kPeerRatioUp:
      return id::kPeerRatio;
    default:
      return 0;
  }
}

// Only meaningful for ids that EditOf maps; every other id counts as a "-" button.
bool IsUp(int button) {
  return button == id::kUploadUp || button == id::kDownloadUp || button == id::kSeedingTimeUp ||
         button == id::kSeedingRatioUp || button == id::kPeerRatioUp;
}

}  // namespace

// Reads leading blanks, an optional sign and digits, and ignores whatever follows the digits. With
// max 100, " 12abc" gives Value 12 and "150" is Refused at its third digit. "-5" and "-0" are
// Refused, while "", "x" and a lone "-" give the empty read, which callers treat as no value.
NumberRead ReadUnsigned(std::wstring_view text, std::uint64_t max) {
  std::size_t i = SkipBlanks(text);
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
    const bool minus = text[i++] == L'-';
    if (i >= text.size() || !IsDigit(text[i])) return {};
    if (minus) return {NumberRead::Refused, 0};
  }
  if (i >= text.size() || !IsDigit(text[i])) return {};
  std::uint64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + std::uint64_t(text[i] - L'0');
    if (value > max) return {NumberRead::Refused, 0};
  }
  return {NumberRead::Value, value};
}

// Refused means a number out of range; the empty read means no number at all, and Check lets that
// through.
RatioRead ReadRatio(std::wstring_view text) {
  text.remove_prefix(SkipBlanks(text));
  // Only the characters a decimal number can hold, as bytes; a decimal
  // comma is read as the point.
  std::string digits;
  for (wchar_t c : text) {
    // Only a comma that comes before any point becomes the point: "1,5" reads 1.5, and "1,5,2"
    // stops at the second comma and reads 1.5.
    if (c == L',' && digits.find('.') == std::string::npos) c = L'.';
    if (!(IsDigit(c) || c == L'.' || c == L'-' || c == L'+' || c == L'e' || c == L'E')) break;
    digits.push_back(char(c));
  }
  // `from_chars` does not accept a leading plus, so it is dropped here.
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return {RatioRead::Refused, 0};
  if (ec != std::errc() || end == digits.data()) return {};
  // The sign bit also catches "-0", which compares equal to zero.
  if (!(value <= kMaxRatio) || value < 0 || std::signbit(value)) return {RatioRead::Refused, 0};
  return {RatioRead::Value, value};
}

// A negative limit means auto. Bytes are shown as whole KB rounded down, so 1500 shows "1".
std::wstring LimitText(std::int32_t bytes_per_second) {
  if (bytes_per_second < 0) return L"auto";
  return std::to_wstring(bytes_per_second / 1024);
}

// 0 means no limit and kSeedingTimeUnset shows empty; seconds are truncated, so 90500 ms shows
// "90".
std::wstring SeedingTimeText(std::uint32_t milliseconds) {
  if (milliseconds == kSeedingTimeUnset) return {};
  if (milliseconds == 0) return L"no limit";
  return std::to_wstring(milliseconds / 1000);
}

std::wstring RatioText(double ratio) { return ratio == 0 ? std::wstring(L"off") : Fixed(ratio, 2); }

std::string TrackerHost(std::string_view url) {
  std::size_t start = std::string_view::npos;
  for (std::size_t colon : {4, 3, 5})
    if (url.size() > colon + 2 && url.substr(colon, 3) == "://") {
      start = colon + 3;
      break;
    }
  if (start == std::string_view::npos) return {};
  const std::string_view rest = url.substr(start);
  return std::string(rest.substr(0, rest.find_first_of("/\\:")));
}

// Files lie back to back in the torrent's bytes, so each file's offset is the sum of the sizes
// before it; negative sizes count as zero.
std::vector<PieceSpan> FilePieceSpans(const std::vector<std::int64_t>& file_sizes, std::int64_t piece_length) {
  std::vector<PieceSpan> spans;
  spans.reserve(file_sizes.size());
  std::int64_t offset = 0;
  for (std::int64_t size : file_sizes) {
    spans.push_back(engine::pieces_of_bytes(offset, size, piece_length));
    offset += std::max<std::int64_t>(size, 0);
  }
  return spans;
}

// For each file, sums the bytes that its finished pieces overlap within the file's range. With
// piece_length 100, a 100-byte file at offset 150 and only piece 1 finished: from = max(150,100) =
// 150, to = min(250,200) = 200, so 50 bytes and 50%. Empty files count as 100%, and pieces beyond
// `finished` count as not finished.
std::vector<double> FileDonePercent(const std::vector<std::int64_t>& file_sizes, std::int64_t piece_length,
                                    const std::vector<bool>& finished) {
  const std::vector<PieceSpan> spans = FilePieceSpans(file_sizes, piece_length);
  std::vector<double> done;
  done.reserve(file_sizes.size());
  std::int64_t offset = 0;
  for (std::size_t f = 0; f < file_sizes.size(); ++f) {
    const std::int64_t size = file_sizes[f];
    if (size <= 0) {
      done.push_back(100.0);
      continue;
    }
    std::int64_t bytes = 0;
    for (int p = spans[f].first; p < spans[f].end; ++p) {
      if (std::size_t(p) >= finished.size() || !finished[std::size_t(p)]) continue;
      const std::int64_t from = std::max(offset, std::int64_t(p) * piece_length);
      const std::int64_t to = std::min(offset + size, std::int64_t(p + 1) * piece_length);
      bytes += to - from;
    }
    done.push_back(double(bytes) * 100.0 / double(size));
    offset += size;
  }
  return done;
}

// A file is wanted only when none of its pieces is marked not wanted. A piece it shares with an
// unwanted neighbour therefore makes it unwanted too; pieces past the end of `not_wanted` count as
// wanted.
std::vector<bool> FileWantedMarks(const std::vector<std::int64_t>& file_sizes, std::int64_t piece_length,
                                  const std::vector<bool>& not_wanted) {
  std::vector<bool> wanted;
  for (const PieceSpan& span : FilePieceSpans(file_sizes, piece_length)) {
    bool all = true;
    for (int p = span.first; p < span.end && all; ++p)
      all = std::size_t(p) >= not_wanted.size() || !not_wanted[std::size_t(p)];
    wanted.push_back(all);
  }
  return wanted;
}

// --- column widths

namespace {
// "TL01" and on, "FL01" and on.
std::string WidthKey(const char* list, int column) { return std::string(list) + "0" + std::to_string(column + 1); }
}  // namespace

// Each width defaults to its current value and is raised to at least kMinDetailsColumnWidth.
void DetailsColumnWidths::Load(const platform::profile& profile) {
  for (int c = 0; c < kTrackerColumns; ++c)
    trackers[c] = std::max(kMinDetailsColumnWidth, profile.GetProfileInt(kConfiguration, WidthKey("TL", c), trackers[c]));
  for (int c = 0; c < kFileColumns; ++c)
    files[c] = std::max(kMinDetailsColumnWidth, profile.GetProfileInt(kConfiguration, WidthKey("FL", c), files[c]));
}

// The same minimum is applied on writing, so a too-narrow width is never stored.
void DetailsColumnWidths::Save(platform::profile& profile) const {
  for (int c = 0; c < kTrackerColumns; ++c)
    profile.WriteProfileInt(kConfiguration, WidthKey("TL", c), std::max(kMinDetailsColumnWidth, trackers[c]));
  for (int c = 0; c < kFileColumns; ++c)
    profile.WriteProfileInt(kConfiguration, WidthKey("FL", c), std::max(kMinDetailsColumnWidth, files[c]));
}

// --- rows

const std::wstring& TrackerRow::Cell(int column) const {
  // Shares the column mapping with the non-const overload and hands out only a const reference.
  return const_cast<TrackerRow*>(this)->Cell(column);
}

// Any column that is not one of these four, the URL column included, maps to the URL.
std::wstring& TrackerRow::Cell(int column) {
  switch (column) {
    case kTrackerIp:
      return ip;
    case kTrackerTier:
      return tier;
    case kTrackerUser:
      return user;
    case kTrackerPassword:
      return password;
    default:
      return url;
  }
}

// --- the model

TorrentDetailsModel::TorrentDetailsModel(TorrentItem& torrent) : m_torrent(torrent) {
  // The edits start as the stored values formatted; m_shown keeps a copy so that ApplySettings can
  // tell which edits the user changed.
  const SeedingGoal& goal = torrent.Goal();
  Edit(id::kUploadLimit) = LimitText(torrent.Limits().upload);
  Edit(id::kDownloadLimit) = LimitText(torrent.Limits().download);
  Edit(id::kSeedingTime) = SeedingTimeText(goal.time);
  Edit(id::kSeedingRatio) = RatioText(goal.ratio);
  Edit(id::kPeerRatio) = RatioText(goal.peer_ratio);
  std::copy(std::begin(m_edits), std::end(m_edits), std::begin(m_shown));
  // 1 means seeding by ratio and 0 anything else; IsEnabled and ApplySettings read this value.
  m_seedingMode = goal.mode == client::SeedingMode::ByRatio ? 1 : 0;

  // What a torrent that is gone cannot tell stays empty.
  const TorrentHandle& handle = torrent.Handle();
  // Each `try_` call gives nothing once the torrent is gone from the engine.
  if (const std::optional<engine::torrent_status> status = handle.try_status()) {
    m_uploadRate = status->upload_rate;
    m_downloadRate = status->download_rate;
  }
  if (const auto trackers = handle.try_trackers()) FillTrackers(*trackers);
  const std::optional<engine::torrent_metainfo> info = handle.try_metainfo();
  const std::optional<std::vector<bool>> pieces = handle.try_filtered_pieces();
  // Files are filled only when both the metainfo and the piece filter are there; otherwise Refresh
  // fills them later.
  if (info && pieces) FillFiles(*info, *pieces);
}

std::wstring TorrentDetailsModel::Caption() const {
  return m_torrent.Chart().GetName() + (m_torrent.HasFilteredPieces() ? L" Properties" : L" Properties (Compact)");
}

// The order of these ids gives each edit's index in m_edits and m_shown.
const std::vector<int>& TorrentDetailsModel::EditIds() {
  static const std::vector<int> ids = {id::kUploadLimit, id::kDownloadLimit, id::kSeedingTime, id::kSeedingRatio,
                                       id::kPeerRatio};
  return ids;
}

// An unknown control maps to index 0, the upload limit edit.
std::size_t TorrentDetailsModel::EditIndex(int control) {
  const auto& ids = EditIds();
  const auto at = std::find(ids.begin(), ids.end(), control);
  return at == ids.end() ? 0 : std::size_t(at - ids.begin());
}

std::wstring& TorrentDetailsModel::Edit(int control) { return m_edits[EditIndex(control)]; }

const std::wstring& TorrentDetailsModel::EditText(int control) const {
  return const_cast<TorrentDetailsModel*>(this)->Edit(control);
}

void TorrentDetailsModel::SetEditText(int control, std::wstring text) { Edit(control) = std::move(text); }

// The time controls work only in mode 0 and the ratio controls only in mode 1. The file controls
// are turned off once Refresh finds a single-file torrent; the peer ratio edit is always enabled.
bool TorrentDetailsModel::IsEnabled(int control) const {
  switch (control) {
    case id::kSeedingTime:
    case id::kSeedingTimeDown:
    case id::kSeedingTimeUp:
      return m_seedingMode == 0;
    case id::kSeedingRatio:
    case id::kSeedingRatioUp:
    case id::kSeedingRatioDown:
      return m_seedingMode == 1;
    case id::kFileList:
    case id::kSelectAll:
    case id::kUnselectAll:
      return !m_filesDisabled;
    default:
      return true;
  }
}

// Converts KB to bytes, so "100" gives 102400. "auto", empty or refused text gives -1, which means
// auto.
std::int32_t TorrentDetailsModel::LimitValue(int control) const {
  const NumberRead read = ReadUnsigned(EditText(control), kMaxRateLimitKb);
  return read.kind == NumberRead::Value ? std::int32_t(read.value * 1024) : -1;
}

// Returns the id of the edit whose text changed, or 0 when the button is none of the step buttons.
int TorrentDetailsModel::Step(int button) {
  const int edit = EditOf(button);
  if (!edit) return 0;
  const bool up = IsUp(button);
  std::wstring& text = Edit(edit);
  if (edit == id::kUploadLimit || edit == id::kDownloadLimit) {
    const float rate = edit == id::kUploadLimit ? m_uploadRate : m_downloadRate;
    // The step is a tenth of the current rate, but at least 1 KB: a rate of 51200 B/s steps by
    // 5120.
    const std::int64_t step = std::max<std::int64_t>(1024, std::int64_t(rate / 10));
    std::int64_t value = LimitValue(edit);
    if (up) {
      // From auto (-1) a step of 1024 gives 1023 bytes, which shows as "0".
      if (value < kLimitStepCeiling) value = std::min<std::int64_t>(value + step, kMaxRateLimitKb * 1024);
    } else if (value >= 0) {
      // A step down from a value smaller than the step goes to auto; auto stays auto.
      value = step > value ? -1 : value - step;
    }
    text = LimitText(std::int32_t(value));
  } else if (edit == id::kSeedingTime) {
    const NumberRead read = ReadUnsigned(text, kMaxSeedingSeconds);
    // Empty or unreadable text counts as 0, so "+" on an unset time gives 300000 ms, shown as
    // "300".
    std::uint32_t ms = read.kind == NumberRead::Value ? std::uint32_t(read.value * 1000) : 0;
    if (up) {
      if (ms < kTimeStepCeiling) ms += kTimeStep;
    } else {
      // "600" steps down to "300"; any value at or below five minutes goes to 0, shown as "no
      // limit".
      ms = ms > kTimeStep ? ms - kTimeStep : 0;
    }
    text = SeedingTimeText(ms);
  } else {
    const RatioRead read = ReadRatio(text);
    // "off" reads as no value and counts as 0.
    double ratio = read.kind == RatioRead::Value ? read.value : 0;
    const bool peer = edit == id::kPeerRatio;
    if (up) {
      // The peer ratio goes from off straight to 1.00, because it is raised to 0.5 and then
      // stepped.
      if (peer && ratio < kRatioStep) ratio = kRatioStep;
      if (ratio < kRatioStepCeiling) ratio += kRatioStep;
    } else {
      ratio = ratio > kRatioStep ? ratio - kRatioStep : 0;
      // Below 1.0 the peer ratio goes to off: 1.50 steps to 1.00, and 1.00 steps to off.
      if (peer && ratio < 1.0) ratio = 0;
    }
    text = RatioText(ratio);
  }
  return edit;
}

// --- trackers

void TorrentDetailsModel::FillTrackers(const std::vector<engine::announce_entry>& trackers) {
  // Replaces all rows, so edited user and password texts are lost; each new row starts its own
  // lookup.
  m_trackers.clear();
  for (const engine::announce_entry& tracker : trackers) {
    TrackerRow row;
    row.url = Utf8ToWide(tracker.url);
    row.tier = std::to_wstring(unsigned(tracker.tier));
    StartLookup(row);
    m_trackers.push_back(std::move(row));
  }
}

// Resets the row's address and key. Key 0 marks a row with no lookup pending; "dht" rows get none
// and keep an empty address, and a URL without a host shows "failed" at once.
void TorrentDetailsModel::StartLookup(TrackerRow& row) {
  row.ip.clear();
  row.lookup = 0;
  const std::string host = TrackerHost(WideToUtf8(row.url));
  if (host == "dht") return;
  if (host.empty()) {
    row.ip = L"failed";
    return;
  }
  row.lookup = m_nextLookup++;
  m_lookups.push_back({row.lookup, host});
}

// The new row starts no lookup, so its address stays empty until its URL is edited.
int TorrentDetailsModel::AppendTracker() {
  TrackerRow row;
  row.url = L"http://";
  row.tier = L"0";
  m_trackers.push_back(std::move(row));
  return int(m_trackers.size()) - 1;
}

std::vector<int> TorrentDetailsModel::EditTracker(int row, int column, const std::wstring& text) {
  if (row < 0 || row >= int(m_trackers.size()) || column < 0 || column >= kTrackerColumns) return {};
  // The rule decides from the text whether the row is deleted, left alone or written.
  switch (EndEditRule(column, text)) {
    case EndEditAction::DeleteRow:
      RemoveTracker(row);
      return {};
    case EndEditAction::None:
      return {};
    case EndEditAction::WriteCell:
      break;
  }
  std::vector<int> changed;
  // The returned indices are the rows whose cells changed, so the caller can redraw just those.
  if (column == kTrackerUser || column == kTrackerPassword) {
    // One login for all trackers.
    for (std::size_t r = 0; r < m_trackers.size(); ++r) {
      m_trackers[r].Cell(column) = text;
      changed.push_back(int(r));
    }
    return changed;
  }
  TrackerRow& edited = m_trackers[std::size_t(row)];
  // Only a changed URL restarts the lookup; an unchanged one keeps its address or its pending
  // lookup.
  const bool new_url = column == kTrackerUrl && edited.url != text;
  edited.Cell(column) = text;
  // The new key makes an answer for the old URL match no row.
  if (new_url) StartLookup(edited);
  return {row};
}

void TorrentDetailsModel::RemoveTracker(int row) {
  // Its lookup's answer finds no row and is dropped.
  if (row >= 0 && row < int(m_trackers.size())) m_trackers.erase(m_trackers.begin() + row);
}

// False before files were filled or when the torrent is gone. Otherwise the rows are rebuilt from
// the metainfo's trackers.
bool TorrentDetailsModel::OriginalTrackers() {
  if (!m_metadataSeen) return false;
  const std::optional<engine::torrent_metainfo> info = m_torrent.Handle().try_metainfo();
  if (info) FillTrackers(info->trackers());
  return info.has_value();
}

// Each request is handed out once; the queue is empty afterwards.
std::vector<LookupRequest> TorrentDetailsModel::TakeLookups() { return std::exchange(m_lookups, {}); }

// Returns the index of the row that was updated, or -1 when the key is 0 or matches no row, as
// after a removal or a restarted lookup. No address shows as "failed".
int TorrentDetailsModel::HostResolved(std::uint64_t key, const std::optional<std::string>& address) {
  if (key == 0) return -1;
  for (int r = int(m_trackers.size()) - 1; r >= 0; --r) {
    TrackerRow& row = m_trackers[std::size_t(r)];
    if (row.lookup != key) continue;
    row.ip = address ? Utf8ToWide(*address) : L"failed";
    row.lookup = 0;
    return r;
  }
  return -1;
}

// --- files

void TorrentDetailsModel::FillFiles(const engine::torrent_metainfo& info, const std::vector<bool>& not_wanted) {
  // m_shownWanted is the baseline ApplyFiles compares with. m_done is cleared, so the percent
  // column stays empty until the next Refresh.
  m_metadataSeen = true;
  m_info = info;
  m_pieceLength = info.piece_length();
  m_wanted = FileWantedMarks(FileSizes(), m_pieceLength, not_wanted);
  m_shownWanted = m_wanted;
  m_done.clear();
}

std::vector<std::int64_t> TorrentDetailsModel::FileSizes() const {
  std::vector<std::int64_t> sizes;
  sizes.reserve(m_info.files().size());
  for (const engine::file_entry& file : m_info.files()) sizes.push_back(file.size);
  return sizes;
}

std::wstring TorrentDetailsModel::FileText(int row, int column) const {
  if (row < 0 || row >= FileCount()) return {};
  const engine::file_entry& file = m_info.files()[std::size_t(row)];
  switch (column) {
    case kFileName:
      return Utf8ToWide(file.path);
    case kFileSize:
      return std::to_wstring(file.size);
    case kFilePercent:
      // m_done is empty before the first Refresh, and then the cell is blank.
      return m_done.empty() ? std::wstring() : Fixed(m_done[std::size_t(row)], 2);
    default:
      return {};
  }
}

bool TorrentDetailsModel::IsWanted(int row) const {
  return row >= 0 && row < FileCount() && m_wanted[std::size_t(row)];
}

void TorrentDetailsModel::SetWanted(int row, bool wanted) {
  if (row >= 0 && row < FileCount()) m_wanted[std::size_t(row)] = wanted;
}

// Before FillFiles m_wanted is empty, and this changes nothing.
void TorrentDetailsModel::SetAllWanted(bool wanted) { m_wanted.assign(m_wanted.size(), wanted); }

// --- timer

std::optional<TorrentDetailsModel::Figures> TorrentDetailsModel::Refresh() {
  const TorrentHandle& handle = m_torrent.Handle();
  // A torrent that is gone, also in the middle, has no figures.
  if (!handle.try_has_metadata().value_or(false)) return std::nullopt;
  Figures f;
  // Files are filled the first time metadata is there; files_filled tells the caller the list is
  // new.
  if (!m_metadataSeen) {
    const std::optional<engine::torrent_metainfo> info = handle.try_metainfo();
    const std::optional<std::vector<bool>> pieces = handle.try_filtered_pieces();
    if (!info || !pieces) return std::nullopt;
    FillFiles(*info, *pieces);
    f.files_filled = true;
  }
  const std::optional<engine::torrent_status> status = handle.try_status();
  const std::optional<bool> seed = handle.try_is_seed();
  const std::optional<bool> paused = handle.try_is_paused();
  if (!status || !seed || !paused) return std::nullopt;
  std::vector<double> done = FileDonePercent(FileSizes(), m_pieceLength, status->pieces);
  // Tells the caller whether the percent column needs redrawing.
  f.percents_changed = done != m_done;
  m_done = std::move(done);
  // disable_files is reported only on the first Refresh that finds one file.
  if (FileCount() == 1 && !m_filesDisabled) {
    m_filesDisabled = true;
    f.disable_files = true;
  }

  const unsigned peers = unsigned(status->num_peers), seeds = unsigned(status->num_seeds);
  const std::wstring copies = Fixed(status->distributed_copies, 6);
  if (*seed)
    f.peer_line = FormatWide("Peers: %u", peers);
  else
    f.peer_line = FormatWide("Peers: %u  Seeds: %u\nCopies: ", peers, seeds) + copies;
  // A count of -1 is left out unless the other count is known.
  if (status->num_complete != -1 || status->num_incomplete != -1)
    f.peer_line += FormatWide("\nIncomplete: %d Complete: %d", status->num_incomplete, status->num_complete);

  // Paused takes precedence over the seeding and loading states.
  if (*paused)
    f.state_line = L"Torrent is paused";
  else
    f.state_line = *seed ? L"Torrent is seeding" : L"Torrent is loading";
  return f;
}

// --- OK

std::optional<DetailsProblem> TorrentDetailsModel::Check() const {
  // Checks in this order and reports only the first refused edit, with its id so that the dialog
  // can focus it.
  for (int control : {id::kUploadLimit, id::kDownloadLimit})
    if (ReadUnsigned(EditText(control), kMaxRateLimitKb).kind == NumberRead::Refused)
      return DetailsProblem{control, L"Please enter a limit from 0 to 2097151 KB/s, or auto."};
  if (ReadUnsigned(EditText(id::kSeedingTime), kMaxSeedingSeconds).kind == NumberRead::Refused)
    return DetailsProblem{id::kSeedingTime, L"Please enter a seeding time from 0 to 4294967 seconds."};
  for (int control : {id::kSeedingRatio, id::kPeerRatio})
    if (ReadRatio(EditText(control)).kind == RatioRead::Refused)
      return DetailsProblem{control, L"Please enter a ratio from 0 to 1000000."};
  return std::nullopt;
}

// Trackers are replaced before ApplyFiles may re-add the torrent, and the settings are applied
// last.
void TorrentDetailsModel::Apply() {
  ApplyTrackers();
  ApplyFiles();
  ApplySettings();
}

void TorrentDetailsModel::ApplyTrackers() {
  std::vector<engine::announce_entry> trackers;
  for (const TrackerRow& row : m_trackers) {
    // A tier that is unreadable or above the largest int becomes 0.
    const NumberRead tier = ReadUnsigned(row.tier, std::uint64_t(std::numeric_limits<int>::max()));
    trackers.push_back({WideToUtf8(row.url), tier.kind == NumberRead::Value ? int(tier.value) : 0});
    // Kept by the torrent, so that the login outlives a re-add.
    if (!row.user.empty()) m_torrent.SetTrackerLogin(WideToUtf8(row.user), WideToUtf8(row.password));
  }
  // A torrent that is gone takes none.
  m_torrent.Handle().try_replace_trackers(trackers);
}

void TorrentDetailsModel::ApplyFiles() {
  // Cleared on each call, so it tells only whether this Apply re-added the torrent.
  m_filesApplied = false;
  // Nothing to filter without metadata or with fewer than two files.
  if (!m_metadataSeen || FileCount() < 2) return;
  // An unchanged selection leaves the torrent as it runs.
  if (m_wanted == m_shownWanted) return;
  std::vector<bool> not_wanted = m_wanted;
  // The wanted marks become the not-wanted marks the filter takes.
  not_wanted.flip();
  m_filesApplied = m_torrent.Handle().try_filter_files(not_wanted);
  // The torrent is re-added only when the handle accepted the filter.
  if (m_filesApplied) m_torrent.ReAdd();
}

void TorrentDetailsModel::ApplySettings() {
  // An edit left as it was shown keeps the stored value (a limit of 1500
  // bytes per second shows 1 KB/s, and an unset seeding time shows empty).
  auto changed = [this](int control) { return EditText(control) != m_shown[EditIndex(control)]; };
  // Only the edits whose text differs from m_shown are read back; the rest keep the torrent's
  // stored values.
  TransferLimits limits = m_torrent.Limits();
  if (changed(id::kUploadLimit)) limits.upload = LimitValue(id::kUploadLimit);
  if (changed(id::kDownloadLimit)) limits.download = LimitValue(id::kDownloadLimit);
  m_torrent.SetLimits(limits);
  SeedingGoal goal = m_torrent.Goal();
  if (changed(id::kSeedingTime)) {
    const NumberRead read = ReadUnsigned(EditText(id::kSeedingTime), kMaxSeedingSeconds);
    // Empty or unreadable text gives 0, which means no limit.
    goal.time = read.kind == NumberRead::Value ? std::uint32_t(read.value * 1000) : 0;
  }
  auto ratio = [this](int control) {
    const RatioRead read = ReadRatio(EditText(control));
    return read.kind == RatioRead::Value ? read.value : 0.0;
  };
  if (changed(id::kSeedingRatio)) goal.ratio = ratio(id::kSeedingRatio);
  if (changed(id::kPeerRatio)) goal.peer_ratio = ratio(id::kPeerRatio);
  // The mode is always written, changed or not.
  goal.mode = client::SeedingMode(m_seedingMode);
  m_torrent.SetSeedingGoal(goal);
  m_torrent.ApplySettings();
}

}  // namespace client
