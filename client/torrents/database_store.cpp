#include "client/torrents/database_store.h"

#include "client/base/unexpected_fault.h"
#include "client/base/wide_text.h"
#include "client/common/paths.h"
#include "client/common/tick.h"
#include "client/files/whole_file.h"
#include "client/files/torrent_copy_name.h"
#include "client/files/utf16_ini_file.h"
#include "client/torrents/CTorrentListe.h"
#include "client/torrents/list_file_store.h"
#include "client/torrents/torrent_item.h"
#include "engine/session/torrent_handle.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "store/torrent_database.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace client {
namespace {

std::string HashOf(const TorrentItem& torrent) { return WideToUtf8(torrent.GetInfoHashHex()); }

// A torrent known only by its info-hash loads by the hash its file name
// starts with; one the store named otherwise (its row's name) gets a path
// of that kind, its section moved along.
KeptTorrent Loadable(const KeptTorrent& kept, const std::filesystem::path& data_folder) {
  const std::u16string section = EscapeSectionName(WideToUtf16(kept.path));
  const std::string file_name = std::filesystem::path(WideToUtf8(kept.path)).filename().string();
  if (kept.section.GetString(section, u"HasMetadata", u"true") == u"true" || file_name.starts_with(kept.info_hash))
    return kept;
  KeptTorrent moved{kept.info_hash, Utf8ToWide((data_folder / (kept.info_hash + ".Torrent")).string()), {}};
  const std::u16string moved_section = EscapeSectionName(WideToUtf16(moved.path));
  for (const auto& [key, value] : kept.section.Entries(section)) moved.section.Set(moved_section, key, value);
  return moved;
}

}  // namespace

DatabaseStore::DatabaseStore(CTorrentDatabase& database, std::filesystem::path data_folder, LogSink log)
    : m_database(database),
      m_dataFolder(std::move(data_folder)),
      m_waitingFile(m_dataFolder / kWaitingFileName),
      m_log(log),
      m_queue(std::move(log)),
      // The connection was tried a moment ago.
      m_lastConnect(TickMs()),
      m_lastRetry(TickMs()) {}

bool DatabaseStore::Reachable() {
  if (m_database.IsConnected()) return true;
  const std::uint32_t now = TickMs();
  if (platform::elapsed_ms(now, m_lastConnect) < kStoreRetryMs) return false;
  m_lastConnect = now;
  return m_database.Connect();
}

std::wstring DatabaseStore::LastError() const { return Utf16ToWide(m_database.GetLastError()); }

bool DatabaseStore::Waits(const TorrentItem& torrent) const { return m_queue.SaveWaits(HashOf(torrent)); }

void DatabaseStore::Failed(TorrentItem& torrent) {
  const std::string hash = HashOf(torrent);
  // What keeps it until the store takes it: its section. Its side files
  // are written at the end of the run (SaveAll): a crash costs only the
  // check of its files and a file selection, not the torrent.
  Utf16IniFile section;
  platform::file_batch side_files;  // never committed: nothing is written
  try {
    if (!m_closing && ListFileStore::SaveSection(torrent, section, false, &side_files))
      m_queue.Snapshot(hash, torrent.Path(), std::move(section));
  } catch (const std::exception& e) {
    torrent.SaveFailed(Utf8ToWide(e.what()));
  }
  m_queue.SaveFailed(hash, torrent.FileName(), LastError());
}

void DatabaseStore::Saved(TorrentItem& torrent) {
  const std::string hash = HashOf(torrent);
  m_queue.Saved(hash, torrent.FileName());
  // What the waiting file kept beside the copy is the store's now.
  if (m_fromWaitingFile.erase(hash)) {
    std::error_code ec;
    std::filesystem::remove(torrent.SideFile(kResumeDataSuffix), ec);
    std::filesystem::remove(torrent.SideFile(kFilterDataSuffix), ec);
  }
}

// --- a run's start and end

bool DatabaseStore::Restore(const RestoreOne& restore) {
  m_queue.Read(m_waitingFile);
  // From here on what waits is on disk as soon as it waits.
  m_queue.KeepIn(m_waitingFile);
  if (Reachable()) {
    RestoreFromStore(restore, {});
  } else {
    if (m_log) m_log(L"the store does not answer: " + LastError());
    // Those whose copies are at hand come back now, the others once the
    // server answers.
    RestoreKept(restore, {}, false);
    m_restoreLater = restore;
  }
  // What waited is written at the first tick.
  m_retrySoon = true;
  return true;
}

void DatabaseStore::RestoreFromStore(const RestoreOne& restore, std::set<std::string> restored) {
  const Utf16IniFile no_list;
  // Removals first: a torrent added again since comes back after them.
  CarryOutRemovals();
  CTorrentDataTable* rows = m_database.TorrentData();
  if (rows && rows->SelectUnfinished()) {
    do {
      // A torrent's load reads the other tables only: the cursor stays.
      const std::string hash = rows->info_hash;
      // One whose removal still waits does not come back.
      if (m_queue.RemovalWaits(hash) || restored.contains(hash)) continue;
      restored.insert(hash);
      if (const KeptTorrent* kept = m_queue.FindKept(hash)) {
        // It waited at the end of the last run: its settings and totals
        // are those of the waiting file, its metainfo the row's.
        m_restoring = Restoring{Loadable(*kept, m_dataFolder), rows->meta_data};
        restore(m_restoring->kept.path, no_list);
        m_restoring.reset();
        continue;
      }
      // The name only names the torrent's log file beside the others: one
      // that would lead out of the data folder is replaced by the hash.
      std::string name = rows->name;
      if (!IsPlainFileName(name)) name = hash + ".torrent";
      restore(Utf8ToWide((m_dataFolder / name).string()), no_list);
    } while (rows->FetchNext());
  }
  // Those the store has no row of yet (added while its server was away).
  RestoreKept(restore, restored, true);
}

void DatabaseStore::RestoreKept(const RestoreOne& restore, const std::set<std::string>& restored, bool reached) {
  const Utf16IniFile no_list;
  const std::vector<KeptTorrent> kept = m_queue.Kept();
  for (const KeptTorrent& torrent : kept) {
    if (restored.contains(torrent.info_hash)) continue;
    const KeptTorrent loadable = Loadable(torrent, m_dataFolder);
    const std::u16string section = EscapeSectionName(WideToUtf16(loadable.path));
    std::error_code ec;
    const bool copy = loadable.section.GetString(section, u"HasMetadata", u"true") != u"true" ||
                      std::filesystem::exists(WideToPath(loadable.path), ec);
    if (!copy) {
      // Its metainfo is nowhere: the store has no row of it and its copy
      // is gone (an add cut short). While the server is away it may still
      // be in the store.
      if (reached) {
        m_queue.Drop(torrent.info_hash);
        if (m_log) m_log(Utf8ToWide(WideToPath(torrent.path).filename().string()) + L" is not kept: its .torrent is gone");
      }
      continue;
    }
    m_restoring = Restoring{loadable, {}};
    restore(m_restoring->kept.path, no_list);
    m_restoring.reset();
  }
}

bool DatabaseStore::Load(TorrentItem& torrent, const Utf16IniFile&, DhtControl* dht) {
  if (m_restoring) {
    const KeptTorrent& kept = m_restoring->kept;
    if (!ListFileStore::LoadSection(torrent, kept.section, dht, m_restoring->metainfo)) return false;
    torrent.MarkMetainfoStored(!m_restoring->metainfo.empty());
    m_queue.Loaded(kept.info_hash, torrent.FileName());
    m_fromWaitingFile.insert(kept.info_hash);
    return true;
  }
  if (LoadRows(torrent, dht)) return true;
  if (const std::wstring error = LastError(); !error.empty()) torrent.Log(error);
  return false;
}

bool DatabaseStore::SaveAll(CTorrentListe& list) {
  // Removals that waited go first: a torrent added again since is saved
  // after them.
  if (Reachable()) CarryOutRemovals();
  m_closing = true;
  // The waiting file is written once, below.
  m_queue.KeepIn({});
  list.Save({}, m_log);
  if (m_queue.Empty()) {
    m_queue.Write(m_waitingFile, {});
    return true;
  }
  // What the server did not take is kept for the next start.
  platform::file_batch side_files;
  std::size_t torrents = m_queue.Kept().size();
  const bool written = m_queue.Write(m_waitingFile, [&](const std::string& hash, Utf16IniFile& ini, std::wstring& path) {
    for (const auto& torrent : list) {
      if (HashOf(*torrent) != hash) continue;
      path = torrent->Path();
      try {
        if (!ListFileStore::SaveSection(*torrent, ini, false, &side_files)) return false;
      } catch (const std::exception& e) {
        torrent->SaveFailed(Utf8ToWide(e.what()));
        return false;
      }
      ++torrents;
      return true;
    }
    return false;
  });
  side_files.commit();
  if (!written) {
    if (m_log) m_log(L"cannot write " + Utf8ToWide(m_waitingFile.string()) + L": what waits for the store is lost");
    return true;
  }
  if (m_log)
    m_log(FormatWide("%zu torrents and %zu removals wait for the store, kept in %s", torrents,
                     m_queue.RemovalsWaiting(), m_waitingFile.string().c_str()));
  return true;
}

// --- one torrent

bool DatabaseStore::Save(TorrentItem& torrent, Utf16IniFile&, bool pause, platform::file_batch*) {
  if (!torrent.IsValid()) return false;
  // At the end of the run one failure is enough: the others wait too.
  if (m_closing && m_away) {
    if (pause) torrent.PauseEngine();
    Failed(torrent);
    return false;
  }
  Reachable();
  if (!WriteRows(torrent, pause)) {
    m_away = m_closing;
    Failed(torrent);
    return false;
  }
  Saved(torrent);
  return true;
}

bool DatabaseStore::TakeMetainfo(TorrentItem& torrent, std::string_view metainfo, std::string_view name) {
  Reachable();
  CTorrentDataTable* table = m_database.TorrentData();
  bool stored = false;
  try {
    stored = table && table->StoreMetaData(HashOf(torrent), metainfo, torrent.Handle().save_path().string(), name);
  } catch (const std::exception& e) {
    torrent.Log(Utf8ToWide(e.what()));
  }
  // A copy the store did not take is kept, so the torrent is not lost; its
  // row is written at the next save that reaches the server.
  if (!stored) Failed(torrent);
  else torrent.MarkMetainfoStored(!metainfo.empty());
  return stored;
}

void DatabaseStore::Added(TorrentItem& torrent) {
  // The whole row; while the engine checks the torrent's files it cannot
  // name the torrent, and the row the adder stored gets the settings only.
  Utf16IniFile unused;
  try {
    if (Save(torrent, unused, false, nullptr)) return;
    Update(torrent, false, false);
  } catch (const std::exception& e) {
    torrent.SaveFailed(Utf8ToWide(e.what()));
  }
}

bool DatabaseStore::Update(TorrentItem& torrent, bool with_nodes, bool finished) {
  Reachable();
  bool store_failed = false;
  if (UpdateRow(torrent, with_nodes, finished, store_failed)) return true;
  if (store_failed) Failed(torrent);
  return false;
}

bool DatabaseStore::Finish(const std::string& info_hash, std::wstring& error) {
  CTorrentDataTable* table = m_database.TorrentData();
  const std::optional<CTorrentDataTable::Stored> stored = table ? table->LookUp(info_hash) : std::nullopt;
  if (stored && stored->id == 0) return true;  // the store never had it
  if (stored) {
    table->id = stored->id;
    // A row written finished a moment ago loses only its side rows.
    if (m_rowFinished.erase(info_hash) ? table->DeleteSideRows() : table->Finish()) return true;
  }
  error = LastError();
  return false;
}

bool DatabaseStore::CarryOutRemovals() {
  return m_queue.CarryOutRemovals(
      [this](const std::string& info_hash, std::wstring& error) { return Finish(info_hash, error); });
}

bool DatabaseStore::Remove(TorrentItem& torrent) {
  if (torrent.Handle().is_null()) return true;
  const std::string hash = HashOf(torrent);
  // The removal is kept until the store takes it: the torrent must not
  // come back at the next start. Its files go now.
  m_queue.RemovalWaits(hash, torrent.FileName());
  m_fromWaitingFile.erase(hash);
  // Its row takes its last settings and totals, marked finished, in the
  // one write of the row the removal makes.
  bool away = false;
  if (Reachable() && UpdateRow(torrent, false, true, away)) m_rowFinished.insert(hash);
  CarryOutRemovals();
  return true;
}

bool DatabaseStore::ReadMetainfo(TorrentItem& torrent, std::string& bytes) {
  CTorrentDataTable* table = m_database.TorrentData();
  const std::uint32_t id = table ? table->FindIdByInfoHash(HashOf(torrent)) : 0;
  if (id && table->SelectById(id) && !table->meta_data.empty()) {
    bytes = table->meta_data;
    return true;
  }
  // A torrent whose row does not hold it yet has its copy.
  if (torrent.ReadTorrentCopy(bytes)) return true;
  torrent.Log(LastError());
  return false;
}

void DatabaseStore::MetadataReceived(TorrentItem& torrent, const std::wstring& target) {
  Reachable();
  if (StoreReceivedMetainfo(torrent)) return;
  // Kept as a copy until the store takes it.
  if (torrent.WriteTorrentFile(target)) Failed(torrent);
}

void DatabaseStore::ConnectStoredPeers(TorrentItem& torrent) {
  CTorrentDataTable* row = m_database.TorrentData();
  CNodesTable* nodes = m_database.Nodes();
  if (!row || !nodes) return;
  const std::uint32_t id = row->FindIdByInfoHash(HashOf(torrent));
  if (!id || !nodes->SelectByTorrent(id)) return;
  do {
    if (nodes->port < 1 || nodes->port > 65535) continue;
    const auto peer = engine::address::parse_dotted(nodes->ip, static_cast<std::uint16_t>(nodes->port));
    if (!peer) continue;
    try {
      torrent.Handle().connect_peer(*peer);
    } catch (...) {
      torrent.Log(GoneOrUnexpected(L"torrent is not valid.", "the stored peers' hand-over"));
      return;
    }
  } while (nodes->FetchNext());
}

// --- the rows: the tables' format of a torrent's record

namespace {

// The settings and totals of the record into the row buffer.
void FillRow(CTorrentDataTable& row, const TorrentRecord& record) {
  row.priority = static_cast<std::uint32_t>(static_cast<std::int32_t>(record.priority));
  row.status = static_cast<std::uint32_t>(record.status);
  row.upload_limit = record.limits.upload;
  row.download_limit = record.limits.download;
  row.seeding_mode = static_cast<std::uint32_t>(record.goal.mode);
  row.seeding_ratio = static_cast<float>(record.goal.ratio);
  row.peer_ratio = static_cast<float>(record.goal.peer_ratio);
  row.show_state = record.show_state;
  row.bitcomet_udp_protocol = record.bitcomet_udp;
  row.seeding_time = record.goal.time;
  row.downloaded = record.downloaded;
  row.uploaded = record.uploaded;
}

}  // namespace

bool DatabaseStore::LoadRows(TorrentItem& torrent, DhtControl* dht) {
  CTorrentDataTable* row = m_database.TorrentData();
  if (!row) return false;
  TorrentRecord record = torrent.SettingsRecord();
  record.priority = TorrentPriority(static_cast<std::int32_t>(row->priority));
  record.status = static_cast<int>(std::min<std::uint32_t>(row->status, TorrentStatus::Error));
  record.goal.time = row->seeding_time;
  record.limits = {row->upload_limit, row->download_limit};
  record.goal.mode = SeedingMode(row->seeding_mode);
  record.goal.ratio = row->seeding_ratio;
  record.goal.peer_ratio = row->peer_ratio;
  record.downloaded = row->downloaded;
  record.uploaded = row->uploaded;
  record.show_state = row->show_state != 0;
  record.complete = row->finished != 0;
  record.bitcomet_udp = row->bitcomet_udp_protocol != 0;
  record.destination = row->destination;
  // The buffer is shared: take what is needed before the next statement.
  const std::uint32_t id = row->id;
  record.metainfo = row->meta_data;
  record.info_hash = row->info_hash;
  record.has_metadata = !record.metainfo.empty();
  if (!record.has_metadata) {
    CTrackersTable* trackers = m_database.Trackers();
    if (trackers && trackers->SelectByTorrent(id)) record.tracker = trackers->tracker_url;
  } else {
    // A missing row reads as none (the buffers may hold another torrent's).
    if (CPieceSelectionTable* pieces = m_database.PieceSelection(); pieces && pieces->Load(id))
      record.piece_map = pieces->piece_map;
    if (CResumeDataTable* resume = m_database.ResumeData(); resume && resume->Load(id))
      record.resume_data = resume->resume_data;
  }
  if (!torrent.Restore(record, dht)) return false;
  torrent.MarkMetainfoStored(record.has_metadata);
  return true;
}

std::string DatabaseStore::MetainfoToStore(const TorrentItem& torrent, bool& from_copy) const {
  from_copy = false;
  if (std::optional<std::string> copy = ReadWholeFile(torrent.SideFile({}))) {
    try {
      if (engine::torrent_metainfo(copy->data(), copy->size()).info_hash() == torrent.Handle().info_hash()) {
        from_copy = true;
        return std::move(*copy);
      }
    } catch (const std::exception&) {
      // A placeholder or something else: not this torrent's metainfo.
    }
  }
  return torrent.ReceivedTorrentFile();
}

bool DatabaseStore::WriteRows(TorrentItem& torrent, bool pause) {
  if (!torrent.IsValid()) return false;
  CTorrentDataTable* row = m_database.TorrentData();
  CTrackersTable* trackers = m_database.Trackers();
  CResumeDataTable* resume = m_database.ResumeData();
  CPieceSelectionTable* pieces = m_database.PieceSelection();
  if (!row || !trackers || !resume || !pieces) return false;
  const TorrentRecord record = torrent.Record(pause);
  // A row is named: one whose torrent cannot be named yet waits.
  if (record.has_metadata && record.name.empty()) throw engine::invalid_handle();

  FillRow(*row, record);
  row->info_hash = record.info_hash;
  row->destination = record.destination;
  row->finished = record.complete;
  row->end_time = {};  // the stored end time stays
  if (!record.has_metadata) {
    row->name = kUnknownTorrentName;
    trackers->tracker_url = record.tracker.empty() ? std::string(kDefaultHashTracker) : record.tracker;
    trackers->tier = record.tracker_tier;
  } else {
    row->name = record.name;
    if (record.resume_data) {
      resume->resume_data = *record.resume_data;
    } else {
      // Nothing to give now (being checked): the stored resume data stays.
      const std::uint32_t id = row->FindIdByInfoHash(record.info_hash);
      resume->resume_data.clear();
      if (id && !resume->Load(id)) resume->resume_data.clear();
    }
    pieces->piece_map = record.piece_map;
    trackers->tracker_url.clear();  // the store then writes resume data and pieces
  }
  // The metainfo goes with the first save that reaches the server; a row
  // is never written without it.
  bool from_copy = false;
  const bool hand_over = record.has_metadata && !torrent.MetainfoStored();
  const std::string meta_data = hand_over ? MetainfoToStore(torrent, from_copy) : std::string();
  // A row that holds metainfo keeps it (SaveTorrent): what failed is
  // handed over again at the next try.
  if (!m_database.SaveTorrent(meta_data)) return false;
  if (hand_over) {
    torrent.MarkMetainfoStored(true);
    // The metainfo lives in the store alone from now on.
    std::error_code ec;
    if (from_copy) std::filesystem::remove(torrent.SideFile({}), ec);
  }
  StorePeers(row->id, record.resume_data);
  return true;
}

bool DatabaseStore::UpdateRow(TorrentItem& torrent, bool with_nodes, bool finished, bool& store_failed) {
  store_failed = false;
  CTorrentDataTable* row = m_database.TorrentData();
  const std::optional<CTorrentDataTable::Stored> stored = row ? row->LookUp(HashOf(torrent)) : std::nullopt;
  if (!stored) {
    store_failed = true;
    return false;
  }
  const std::uint32_t id = stored->id;
  if (!id) return false;
  TorrentRecord record;
  try {
    record = torrent.Record();
  } catch (...) {
    torrent.Log(GoneOrUnexpected(L"torrent is not valid.", "the torrent's row in the store"));
    return false;
  }
  FillRow(*row, record);
  row->id = id;
  row->finished = torrent.Status() == TorrentStatus::Seeding || finished;
  if (!row->UpdateState()) {
    store_failed = true;
    return false;
  }
  if (with_nodes) StorePeers(id, record.resume_data);
  return true;
}

void DatabaseStore::StorePeers(std::uint32_t torrent_id, const std::optional<std::string>& resume_bytes) {
  CNodesTable* nodes = m_database.Nodes();
  if (!nodes || !torrent_id || !resume_bytes) return;
  engine::entry resume_data;
  try {
    resume_data = engine::bdecode(*resume_bytes);
  } catch (const std::exception&) {
    return;
  }
  if (resume_data.type() != engine::entry::dictionary_t) return;
  const engine::entry* peers = resume_data.find_key("peers");
  if (!peers || peers->type() != engine::entry::list_t) return;
  for (const engine::entry& peer : peers->list()) {
    if (peer.type() != engine::entry::dictionary_t) continue;
    const engine::entry* ip = peer.find_key("ip");
    const engine::entry* port = peer.find_key("port");
    if (!ip || ip->type() != engine::entry::string_t || !port || port->type() != engine::entry::int_t ||
        port->integer() < 1 || port->integer() > 65535)
      continue;
    std::uint32_t stored_port = 0;
    const std::uint32_t id = nodes->FindByIp(torrent_id, ip->string(), stored_port);
    nodes->id = id;
    nodes->torrent_data_id = torrent_id;
    nodes->ip = ip->string();
    nodes->port = static_cast<std::uint32_t>(port->integer());
    if (!id) nodes->Insert();
    else if (stored_port != nodes->port) nodes->Update();
  }
}

bool DatabaseStore::StoreReceivedMetainfo(TorrentItem& torrent) {
  CTorrentDataTable* row = m_database.TorrentData();
  if (!row) return false;
  const std::string bytes = torrent.ReceivedTorrentFile();
  if (bytes.empty()) return false;
  std::string destination, name;
  try {
    destination = WithTrailingSeparator(torrent.Handle().save_path().string());
    name = torrent.Handle().metainfo().name();
  } catch (const engine::invalid_handle&) {
    return false;
  }
  if (!row->StoreMetaData(HashOf(torrent), bytes, destination, name)) return false;
  torrent.MarkMetainfoStored(true);
  return true;
}

void DatabaseStore::Retry(CTorrentListe& list) {
  if (m_queue.SavesWaiting() == 0 && m_queue.RemovalsWaiting() == 0 && !m_restoreLater) return;
  const std::uint32_t now = TickMs();
  if (!m_retrySoon && platform::elapsed_ms(now, m_lastRetry) < kStoreRetryMs) return;
  m_retrySoon = false;
  m_lastRetry = now;
  if (!Reachable()) return;
  if (m_restoreLater) {
    // The server answers for the first time in this run: the stored
    // torrents come back as at a start, but for those the list has.
    const RestoreOne restore = std::move(m_restoreLater);
    m_restoreLater = nullptr;
    std::set<std::string> shown;
    for (const auto& torrent : list)
      if (!torrent->Handle().is_null()) shown.insert(HashOf(*torrent));
    RestoreFromStore(restore, std::move(shown));
  }
  if (!CarryOutRemovals()) return;
  Utf16IniFile unused;
  for (const auto& torrent : list) {
    if (!Waits(*torrent) || !torrent->IsValid()) continue;
    try {
      // Stops at the first that fails: the server is away again.
      if (!Save(*torrent, unused, false, nullptr)) return;
    } catch (const std::exception& e) {
      torrent->SaveFailed(Utf8ToWide(e.what()));
    }
  }
}

}  // namespace client
