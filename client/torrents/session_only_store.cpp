/*
 * Gives the session-only store its few real acts: pausing engine torrents instead of saving them,
 * reading metainfo from the torrent's own .torrent copy, and writing received metadata to the
 * target.
 */
#include "client/torrents/session_only_store.h"

#include "client/torrents/CTorrentListe.h"
#include "client/torrents/torrent_item.h"

namespace client {

bool SessionOnlyStore::SaveAll(CTorrentListe& list) {
  // The engine torrents stop; nothing is written.
  list.PauseAll();
  return true;
}

bool SessionOnlyStore::Save(TorrentItem& torrent, Utf16IniFile&, bool pause, platform::file_batch*) {
  if (pause) torrent.PauseEngine();
  // False, because nothing reached any store.
  return false;
}

bool SessionOnlyStore::ReadMetainfo(TorrentItem& torrent, std::string& bytes) { return torrent.ReadTorrentCopy(bytes); }

void SessionOnlyStore::MetadataReceived(TorrentItem& torrent, const std::wstring& target) {
  torrent.WriteTorrentFile(target);
}

}  // namespace client
