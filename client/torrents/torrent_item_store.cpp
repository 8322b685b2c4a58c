// What a torrent keeps across runs, as the plain value its store writes
// and restores it from; its log file; and the .torrent made from metadata
// the swarm sent.

#include "client/common/CVersionsInfo.h"
#include "client/common/paths.h"
#include "client/common/tick.h"
#include "client/torrents/dht_control.h"
#include "client/files/whole_file.h"
#include "client/files/log_files.h"
#include "client/torrents/torrent_item.h"
#include "client/torrents/torrent_store.h"
#include "client/base/wide_text.h"
#include "engine/formats/text_helpers.h"
#include "engine/session/torrent_handle.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

namespace client {
namespace {

std::string Bencode(const engine::entry& value) {
  std::string bytes;
  engine::bencode(std::back_inserter(bytes), value);
  return bytes;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The info-hash of the 40 hexadecimal digits that start `text`; none when
// any of them is something else (a blank, a sign, the end of the text).
std::optional<engine::sha1_hash> ParseHexInfoHash(std::string_view text) {
  if (text.size() < 2 * engine::sha1_hash::size) return std::nullopt;
  std::string bytes(engine::sha1_hash::size, '\0');
  for (std::size_t i = 0; i < 2 * engine::sha1_hash::size; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    bytes[i / 2] = static_cast<char>(bytes[i / 2] << 4 | digit);
  }
  return engine::sha1_hash::from_bytes(bytes);
}

// One '1' (not wanted) or '0' (wanted) per piece.
std::string PieceMap(const std::vector<bool>& pieces) {
  std::string map;
  map.reserve(pieces.size());
  for (const bool filtered : pieces) map += filtered ? '1' : '0';
  return map;
}

// The piece flags of a map of `count` pieces: all wanted when its length
// is another.
std::vector<bool> PieceFlags(std::string_view map, int count) {
  std::vector<bool> pieces(static_cast<std::size_t>(std::max(count, 0)), false);
  if (map.size() == pieces.size())
    for (std::size_t i = 0; i < map.size(); ++i) pieces[i] = map[i] == '1';
  return pieces;
}

}  // namespace

// --- what a save writes of the engine torrent

TorrentItem::EngineFacts TorrentItem::Facts() const {
  EngineFacts facts;
  facts.paused = IsEnginePaused();
  facts.save_path = m_readd ? m_readd->save_path : m_handle.save_path();
  facts.status = m_readd ? m_readd->status : m_handle.status();
  // While a re-add is pending the facts come from the removed torrent. The
  // engine gives no metadata for a torrent that waits for the check of its
  // files, but only a torrent with metadata has files to check.
  const auto state = facts.status.state;
  facts.metadata = m_readd || m_handle.has_metadata() || state == engine::queued_for_checking ||
                   state == engine::checking_files || state == engine::allocating;
  facts.seed = m_readd ? facts.status.state >= engine::finished : m_handle.is_seed();
  return facts;
}

engine::entry TorrentItem::ResumeDataToStore() const {
  return m_readd ? m_readd->resume_data : m_handle.build_resume_data();
}

std::vector<bool> TorrentItem::PiecesToStore() const {
  return m_readd ? m_readd->pieces : m_handle.filtered_pieces();
}

int TorrentItem::StoredStatus(bool engine_paused) const {
  const int status = Status();
  return status == TorrentStatus::Seeding && !engine_paused ? int{TorrentStatus::Downloading} : status;
}

std::uint32_t TorrentItem::StoredSeedingTime(bool seed) const {
  // Forever, unset, or a goal whose clock never started: as it stands.
  if (!seed || m_goal.time == 0 || m_goal.time == kSeedingTimeUnset || m_seedingStart == 0)
    return m_goal.time;
  const std::uint32_t elapsed = platform::elapsed_ms(TickMs(), m_seedingStart);
  // A goal that ran out stays the shortest goal there is; 0 would read
  // back as seeding forever.
  return elapsed >= m_goal.time ? 1 : m_goal.time - elapsed;
}

// --- the record

TorrentRecord TorrentItem::SettingsRecord() const {
  TorrentRecord record;
  record.priority = m_priority;
  record.status = Status();
  record.complete = m_complete;
  record.limits = m_limits;
  record.goal = m_goal;
  record.downloaded = m_settings.downloadedBase;
  record.uploaded = m_settings.uploadedBase;
  record.show_state = m_settings.showState;
  record.bitcomet_udp = m_bitCometUdp;
  return record;
}

TorrentRecord TorrentItem::Record(bool pause) {
  if (!IsValid()) throw engine::invalid_handle();
  if (pause) PauseEngine();
  const EngineFacts facts = Facts();
  TorrentRecord record = SettingsRecord();
  record.status = StoredStatus(facts.paused);
  record.destination = WithTrailingSeparator(facts.save_path.string());
  record.info_hash = WideToUtf8(GetInfoHashHex());
  record.has_metadata = facts.metadata;
  if (!facts.metadata) {
    // Nothing of its payload came yet: the totals are those of earlier runs.
    const std::vector<engine::announce_entry> trackers = m_handle.trackers();
    if (!trackers.empty()) {
      record.tracker = trackers.front().url;
      record.tracker_tier = static_cast<std::uint32_t>(trackers.front().tier);
    }
    return record;
  }
  record.goal.time = StoredSeedingTime(facts.seed);
  record.downloaded = DownloadedTotal(facts.status);
  record.uploaded = UploadedTotal(facts.status);
  // Waiting for the check of its files, the engine gives no metainfo.
  if (m_readd) record.name = m_readd->info.name();
  else if (m_handle.has_metadata()) record.name = m_handle.metainfo().name();
  if (const engine::entry resume = ResumeDataToStore(); resume.type() != engine::entry::undefined_t)
    record.resume_data = Bencode(resume);
  record.piece_map = PieceMap(PiecesToStore());
  return record;
}

bool TorrentItem::Restore(const TorrentRecord& record, DhtControl* dht) {
  m_priority = record.priority;
  SetStatus(record.status);  // held within 0..4
  m_userPaused = Status() == TorrentStatus::Paused;
  m_complete = record.complete;
  m_limits = record.limits;
  m_goal = record.goal;
  m_peerRatioLoaded = true;
  m_settings.downloadedBase = record.downloaded;
  m_settings.uploadedBase = record.uploaded;
  m_settings.showState = record.show_state;
  m_bitCometUdp = record.bitcomet_udp;
  const std::string destination = WithTrailingSeparator(record.destination);
  if (destination.empty()) {
    Log(L"no destination.");
    return false;
  }
  if (!record.has_metadata)
    return AddByInfoHash(record.info_hash, record.tracker.empty() ? std::string(kDefaultHashTracker) : record.tracker,
                         destination);
  const std::optional<std::string> torrent_file =
      record.metainfo.empty() ? ReadWholeFile(SideFile({})) : std::optional<std::string>(record.metainfo);
  if (!torrent_file) {
    Log(L"cannot read the torrent file.");
    return false;
  }
  return AddWithMetadata(*torrent_file, destination, record.piece_map, record.resume_data.value_or(""), dht);
}

bool TorrentItem::Load(const Utf16IniFile& ini, DhtControl* dht) { return m_store->Load(*this, ini, dht); }

bool TorrentItem::Save(Utf16IniFile& ini, bool pause, platform::file_batch* batch) {
  return m_store->Save(*this, ini, pause, batch);
}

bool TorrentItem::UpdateDatabaseRow(bool with_nodes, bool finished) {
  return m_store->Update(*this, with_nodes, finished);
}

void TorrentItem::OnAddDbNodes() { m_store->ConnectStoredPeers(*this); }

// --- restoring

void TorrentItem::ShowMetainfo(const engine::torrent_metainfo& info) {
  std::u16string name = WideToUtf16(Utf8ToWide(info.name()));
  if (!info.is_multi_file()) name = engine::ReplaceUnderscoresInFileName(std::move(name));
  // The row shows the torrent's name, as when it was added; where its files
  // are is the detail dialog's.
  m_chart->SetName(Utf16ToWide(name));
  if (m_settings.showState) m_chart->SetTitleLabel(m_settings.stateSummary);
  SetTotalWanted(static_cast<std::uint64_t>(info.total_size()));
}

bool TorrentItem::AddWithMetadata(const std::string& torrent_bytes, const std::string& destination,
                                  std::string_view piece_map, std::string_view resume_bytes, DhtControl* dht) {
  engine::entry torrent_file;
  std::optional<engine::torrent_metainfo> info;
  try {
    torrent_file = engine::bdecode(torrent_bytes);
    info.emplace(torrent_bytes.data(), torrent_bytes.size());
  } catch (const std::exception&) {
    Log(L"cannot read the torrent file.");
    return false;
  }
  ShowMetainfo(*info);

  std::vector<bool> pieces = PieceFlags(piece_map, info->num_pieces());
  m_hasFilteredPieces = std::find(pieces.begin(), pieces.end(), true) != pieces.end();
  // Resume data that cannot be read only costs a full check.
  engine::entry resume_data;
  if (!resume_bytes.empty()) {
    try {
      resume_data = engine::bdecode(resume_bytes);
    } catch (const std::exception&) {
      Log(L"the resume data cannot be read; the files are checked.");
    }
  }
  if (!m_session) return false;
  try {
    m_handle = m_session->add_torrent(*info, destination, resume_data, !m_hasFilteredPieces, kReAddBlockSize);
    m_handle.pause();
  } catch (const std::exception& e) {
    Log(L"cannot add the torrent: " + Utf8ToWide(e.what()));
    return false;
  }
  if (m_hasFilteredPieces) {
    // The engine takes piece flags only once it has checked the files:
    // they wait, with the torrent paused, as after a re-add.
    ReAddState state;
    state.info = *info;
    state.save_path = destination;
    state.resume_data = std::move(resume_data);
    state.pieces = std::move(pieces);
    state.started_at = TickMs();
    state.added = true;
    m_readd = std::move(state);
  }

  const engine::entry* nodes = torrent_file.find_key("nodes");
  m_hasDhtNodes = nodes && nodes->type() == engine::entry::list_t;
  if (dht) {
    if (m_hasDhtNodes) dht->AddBootstrapNodes(*nodes, m_handle.info_hash());
    dht->AddInfoHash(m_handle.info_hash(), !m_hasDhtNodes, true);
  }
  return true;
}

bool TorrentItem::AddByInfoHash(std::string_view hex_name, const std::string& tracker,
                                const std::string& destination) {
  const std::optional<engine::sha1_hash> info_hash = ParseHexInfoHash(hex_name);
  if (!info_hash) {
    Log(L"the name does not start with an info-hash.");
    return false;
  }
  if (!m_session) return false;
  try {
    m_handle = m_session->add_torrent_by_info_hash(tracker, *info_hash, destination, kReAddBlockSize);
    m_handle.pause();
  } catch (const std::exception& e) {
    Log(L"cannot add the torrent: " + Utf8ToWide(e.what()));
    return false;
  }
  return true;
}

void TorrentItem::SaveFailed(std::wstring_view reason) {
  m_events.LogLine(L"cannot save " + FileName() + L": " + std::wstring(reason));
}

// --- metadata from the swarm

std::string TorrentItem::ReceivedTorrentFile() const {
  std::string info;
  std::vector<engine::announce_entry> trackers;
  try {
    if (!m_handle.is_valid() || !m_handle.has_metadata()) return {};
    info = m_handle.metainfo().info_dictionary_bytes();
    trackers = m_handle.trackers();
  } catch (const engine::invalid_handle&) {
    return {};
  }
  if (!info.starts_with('d')) return {};
  engine::entry file(engine::entry::dictionary_t);
  if (!trackers.empty()) {
    // The file names the tracker's own scheme.
    std::string url = trackers.front().url;
    if (url.starts_with("bcudp")) url.erase(0, 2);
    file["announce"] = url;
  }
  file["comment"] = std::string("received metadata");
  file["created by"] = "Quillfern " + WideToUtf8(CVersionsInfo().GetVersionText());
  file["creation date"] = static_cast<engine::entry::integer_type>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // The info dictionary goes in as the swarm sent it, not decoded and
  // encoded again: its bytes are what the info-hash is taken over. "info"
  // sorts after every other key, so it comes last.
  std::string bytes = Bencode(file);
  bytes.insert(bytes.size() - 1, "4:info" + info);
  return bytes;
}

void TorrentItem::OnMetadataReceived(const std::wstring& target) {
  // Until now the row knew the torrent only by its hash.
  try {
    if (m_handle.is_valid() && m_handle.has_metadata()) ShowMetainfo(m_handle.metainfo());
  } catch (const engine::invalid_handle&) {
    // Gone again: there is nothing to name.
  }
  m_store->MetadataReceived(*this, target);
}

bool TorrentItem::WriteTorrentFile(const std::wstring& target) {
  const std::string bytes = ReceivedTorrentFile();
  if (bytes.empty()) return false;
  if (!platform::write_file_atomically(target.empty() ? SideFile({}) : WideToPath(target), bytes)) {
    Log(L"cannot write the torrent file.");
    return false;
  }
  Repaint();
  return true;
}

// --- log file

void TorrentItem::AppendLogFile(std::wstring_view line) { AppendLogLine(SideFile(kLogFileSuffix), line); }

}  // namespace client
