#pragma once
// "This Session Only": the run's torrents are kept nowhere. Nothing is
// restored at the start, nothing is written while the program runs or at
// its end; the list file, the waiting file and the store stay as they were.
// A torrent's .torrent copy in the data folder is its only metainfo.

#include "client/torrents/torrent_store.h"

namespace client {

class SessionOnlyStore : public TorrentStore {
 public:
  // `in_database`: "Use Database" is on (the caption and the downloads log
  // follow it as in a run that keeps its torrents there).
  explicit SessionOnlyStore(bool in_database) : m_inDatabase(in_database) {}

  bool InDatabase() const override { return m_inDatabase; }
  bool Restore(const RestoreOne&) override { return false; }
  bool Load(TorrentItem&, const Utf16IniFile&, DhtControl*) override { return false; }
  bool SaveAll(CTorrentListe& list) override;
  bool Save(TorrentItem& torrent, Utf16IniFile& list, bool pause, platform::file_batch* side_files) override;
  bool TakeMetainfo(TorrentItem&, std::string_view, std::string_view) override { return false; }
  void Added(TorrentItem&) override {}
  bool Update(TorrentItem&, bool, bool) override { return true; }
  bool Remove(TorrentItem&) override { return true; }
  void Refused(TorrentItem&) override {}
  bool ReadMetainfo(TorrentItem& torrent, std::string& bytes) override;
  void MetadataReceived(TorrentItem& torrent, const std::wstring& target) override;
  void ConnectStoredPeers(TorrentItem&) override {}

 private:
  bool m_inDatabase;
};

}  // namespace client
