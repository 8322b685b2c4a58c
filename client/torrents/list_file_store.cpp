/*
 * Writes and reads a torrent's record as one section of a UTF-16 INI list file plus two side
 * files, and manages that list file across a run. Restore reads the list once and restores each
 * .torrent file of the data folder from it. Added and Remove then change the file on disk one
 * section at a time through UpdateListFile. SaveAll makes the run's final save and sets m_closed,
 * after which those single changes stop. m_unloaded makes SaveAll write over the file as read
 * rather than through the list's own Save.
 */
#include "client/torrents/list_file_store.h"

#include "client/base/number_scan.h"
#include "client/base/wide_text.h"
#include "client/common/paths.h"
#include "client/files/whole_file.h"
#include "client/files/utf16_ini_file.h"
#include "client/torrents/CTorrentListe.h"
#include "client/torrents/torrent_item.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

namespace client {
namespace {

// "%f": six decimals after a point, whatever the user's locale.
std::string FixedSix(double value) {
  char buffer[400];
  // 1.5 gives "1.500000"; the fixed form of a very large double runs to hundreds of digits, which
  // is what the buffer is sized for.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return ec == std::errc() ? std::string(buffer, end) : "0.000000";
}

// Reads a number into `out`; a text that holds none leaves it as it was.
template <class T>
void Scan(std::string_view text, T& out) {
  NumberScan(text).Number(out);
}

}  // namespace

bool ListFileStore::SaveSection(TorrentItem& torrent, Utf16IniFile& ini, bool pause, platform::file_batch* batch) {
  // One the engine no longer has is said, like any torrent not saved.
  const std::optional<TorrentRecord> kept = torrent.Record(pause);
  if (!kept) {
    torrent.SaveFailed(L"torrent is not valid.");
    return false;
  }
  const TorrentRecord& record = *kept;
  // The section name is the torrent's escaped file path; LoadSection and Remove build the same
  // name, so all three must stay in step.
  const std::u16string section = EscapeSectionName(WideToUtf16(torrent.Path()));
  auto put = [&](std::u16string_view key, const std::string& value) {
    ini.Set(section, key, WideToUtf16(Utf8ToWide(value)));
  };
  // Exactly "true" or "false": LoadSection's flag reader accepts only "true", so any other
  // spelling would read back as false.
  auto put_bool = [&](std::u16string_view key, bool value) { put(key, value ? "true" : "false"); };

  put(u"Priority", std::to_string(static_cast<std::int32_t>(record.priority)));
  put(u"Status", std::to_string(record.status));
  put(u"Destination", record.destination);
  put_bool(u"Done", record.complete);
  put(u"UploadLimit", std::to_string(record.limits.upload));
  put(u"DownloadLimit", std::to_string(record.limits.download));
  put(u"SeedingMode", std::to_string(static_cast<std::uint32_t>(record.goal.mode)));
  put(u"SeedingRatio", FixedSix(record.goal.ratio));
  put(u"PeerRatio", FixedSix(record.goal.peer_ratio));
  // A torrent without metadata has no side files to write, so its section ends here. It records
  // its tracker and tier only when a tracker is set, and never the BitComet flag.
  if (!record.has_metadata) {
    put(u"Seeding", std::to_string(record.goal.time));
    put(u"Downloaded", std::to_string(record.downloaded));
    put(u"Uploaded", std::to_string(record.uploaded));
    put_bool(u"ShowState", record.show_state);
    put_bool(u"HasMetadata", false);
    if (!record.tracker.empty()) {
      put(u"HashInfoTracker", record.tracker);
      put(u"HashInfoTier", std::to_string(record.tracker_tier));
    }
    return true;
  }
  put_bool(u"HasMetadata", true);
  put(u"Seeding", std::to_string(record.goal.time));
  put(u"Downloaded", std::to_string(record.downloaded));
  put(u"Uploaded", std::to_string(record.uploaded));
  put_bool(u"ShowState", record.show_state);
  put_bool(u"BitCometUdpProtocol", record.bitcomet_udp);

  // Resume data the engine cannot give now (the torrent is being checked)
  // leaves the file of the last save.
  // A side file that already holds what would be written stays as it is:
  // an idle torrent costs no file written at the end.
  const auto store = [&](std::wstring_view suffix, const std::string& bytes, const wchar_t* failure) {
    const std::filesystem::path file = torrent.SideFile(suffix);
    if (platform::file_holds(file, bytes)) return;
    // Called at once after the failed call, while errno still tells why.
    const auto failed = [&torrent, failure] {
      torrent.SaveFailed(std::wstring(failure) + L" (" + Utf8ToWide(std::generic_category().message(errno)) + L")");
    };
    // With a batch the write is only staged, and `failed` is handed over for the batch to use
    // later; without one the file is replaced atomically now.
    const bool written = batch ? batch->write(file, bytes, failed) : platform::write_file_atomically(file, bytes);
    if (!written) failed();
  };
  if (record.resume_data) store(kResumeDataSuffix, *record.resume_data, L"cannot write the resume data");
  if (!record.piece_map.empty()) store(kFilterDataSuffix, record.piece_map, L"cannot write the piece selection");
  // True even if a side file failed: that failure is reported through SaveFailed, not the return
  // value, since the section itself was written.
  return true;
}

bool ListFileStore::LoadSection(TorrentItem& torrent, const Utf16IniFile& ini, DhtControl* dht,
                                std::string_view metainfo) {
  const std::u16string section = EscapeSectionName(WideToUtf16(torrent.Path()));
  auto text = [&](std::u16string_view key, std::u16string_view fallback) {
    return WideToUtf8(Utf16ToWide(ini.GetString(section, key, fallback)));
  };
  auto flag = [&](std::u16string_view key, std::u16string_view fallback) {
    return ini.GetString(section, key, fallback) == u"true";
  };
  TorrentRecord record = torrent.SettingsRecord();
  auto priority = static_cast<std::int32_t>(record.priority);  // kept when the text is no number
  Scan(text(u"Priority", u"0"), priority);
  record.priority = TorrentPriority(priority);
  std::int32_t status = TorrentStatus::Paused;
  // A missing key gives the fallback "0", which parses, so status becomes 0; Paused stays only
  // when the stored text holds no number.
  Scan(text(u"Status", u"0"), status);
  record.status = status;
  // Missing keys here read as 0 through their fallback, not as the settings record's value; only
  // text that holds no number keeps that value.
  Scan(text(u"Seeding", u"0"), record.goal.time);
  Scan(text(u"UploadLimit", u"0"), record.limits.upload);
  Scan(text(u"DownloadLimit", u"0"), record.limits.download);
  auto seeding_mode = static_cast<std::uint32_t>(record.goal.mode);
  Scan(text(u"SeedingMode", u"0"), seeding_mode);
  record.goal.mode = SeedingMode(seeding_mode);
  NumberScan(text(u"SeedingRatio", u"0")).Ratio(record.goal.ratio);
  NumberScan(text(u"PeerRatio", u"0")).Ratio(record.goal.peer_ratio);
  Scan(text(u"Downloaded", u"0"), record.downloaded);
  Scan(text(u"Uploaded", u"0"), record.uploaded);
  record.show_state = flag(u"ShowState", u"false");
  record.complete = flag(u"Done", u"false");
  record.bitcomet_udp = flag(u"BitCometUdpProtocol", u"false");
  record.destination = text(u"Destination", u"");
  // A section without this key counts as having metadata.
  record.has_metadata = flag(u"HasMetadata", u"true");
  if (!record.has_metadata) {
    // Known by its info-hash: the file name starts with it.
    record.info_hash = WideToUtf8(torrent.FileName());
    record.tracker = text(u"HashInfoTracker", AsciiToUtf16(kDefaultHashTracker));
  } else {
    record.metainfo = std::string(metainfo);
    // A missing filter file gives an empty piece map, while missing resume data stays an empty
    // optional.
    record.piece_map = ReadWholeFile(torrent.SideFile(kFilterDataSuffix)).value_or("");
    record.resume_data = ReadWholeFile(torrent.SideFile(kResumeDataSuffix));
  }
  return torrent.Restore(record, dht);
}

TorrentStore& ListFileSections() {
  // No data folder, list file or log: Restore returns false at once and UpdateListFile does
  // nothing, so Added and Remove leave no trace.
  static ListFileStore sections({}, {}, nullptr);
  return sections;
}

ListFileStore::ListFileStore(std::filesystem::path data_folder, std::filesystem::path list_file, LogSink log)
    : m_dataFolder(std::move(data_folder)), m_listFile(std::move(list_file)), m_log(std::move(log)) {}

bool ListFileStore::Restore(const RestoreOne& restore) {
  // Cleared before the early returns, so a run with nothing to restore takes the plain path at
  // SaveAll.
  m_unloaded = false;
  if (m_dataFolder.empty()) return false;
  std::vector<std::wstring> paths;
  std::error_code ec;
  // The error_code overloads stop the scan at the first error instead of throwing; the files seen
  // so far are still restored.
  for (std::filesystem::directory_iterator it(m_dataFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The lower-cased copy is used only for the test, so "A.TORRENT" matches too; the path kept is
    // the original one.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.ends_with(".torrent") && it->is_regular_file(ec)) paths.push_back(Utf8ToWide(it->path().string()));
  }
  // Returns before the list file is read: with no torrent files it is neither loaded nor set
  // aside.
  if (paths.empty()) return false;
  std::sort(paths.begin(), paths.end());
  // The list file is read once for all torrents.
  Utf16IniFile list;
  const ListFileRead read = LoadListFile(m_listFile, list, m_log);
  for (const auto& path : paths)
    if (!restore(path, list)) m_unloaded = true;
  // What could be read of a damaged file is written down at once, so
  // that the next add does not start a list without the others.
  if (read == ListFileRead::SetAside && !list.Save(m_listFile) && m_log)
    m_log(L"cannot write " + Utf8ToWide(m_listFile.string()));
  return true;
}

bool ListFileStore::Load(TorrentItem& torrent, const Utf16IniFile& list, DhtControl* dht) {
  return LoadSection(torrent, list, dht);
}

bool ListFileStore::SaveAll(CTorrentListe& list) {
  // Set first, so Added and Remove no longer touch the file after this point.
  m_closed = true;
  if (!m_unloaded) return list.Save(m_listFile, m_log);
  // The list file as it stands, with the sections of the list's torrents
  // written over it.
  Utf16IniFile ini;
  // A list file that cannot be read is left untouched, and the save still counts as done.
  if (LoadListFile(m_listFile, ini, m_log) == ListFileRead::Failed) return true;
  list.SaveTorrents(ini, true, false);
  return ini.Save(m_listFile);
}

bool ListFileStore::Save(TorrentItem& torrent, Utf16IniFile& list, bool pause, platform::file_batch* side_files) {
  return SaveSection(torrent, list, pause, side_files);
}

void ListFileStore::UpdateListFile(const std::function<void(Utf16IniFile&)>& change) {
  // After the last save, and for a store without a list file, single changes are dropped.
  if (m_closed || m_listFile.empty()) return;
  Utf16IniFile ini;
  // Each change reads the whole file fresh and writes it whole again.
  if (LoadListFile(m_listFile, ini, m_log) == ListFileRead::Failed) return;
  change(ini);
  if (!ini.Save(m_listFile) && m_log) m_log(L"cannot write " + Utf8ToWide(m_listFile.string()));
}

void ListFileStore::Added(TorrentItem& torrent) {
  UpdateListFile([&](Utf16IniFile& ini) {
    // Exceptions from the section writer are reported on the torrent, and the rest of the file is
    // still saved.
    try {
      SaveSection(torrent, ini, false, nullptr);
    } catch (const std::exception& e) {
      torrent.SaveFailed(Utf8ToWide(e.what()));
    }
  });
}

bool ListFileStore::Remove(TorrentItem& torrent) {
  UpdateListFile([&](Utf16IniFile& ini) { ini.RemoveSection(EscapeSectionName(WideToUtf16(torrent.Path()))); });
  return true;
}

bool ListFileStore::ReadMetainfo(TorrentItem& torrent, std::string& bytes) { return torrent.ReadTorrentCopy(bytes); }

void ListFileStore::MetadataReceived(TorrentItem& torrent, const std::wstring& target) {
  torrent.WriteTorrentFile(target);
}

}  // namespace client
