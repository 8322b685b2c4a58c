/*
 * Keeps a cache of engine handles keyed by info-hash. Adopt, and both add methods through it, put
 * the session's handle into the cache and hand back a TorrentHandle naming this object and the
 * hash. Find, which every per-torrent query and command goes through, reads the cache first and
 * falls back to a scan of the session's torrents.
 */
#include "client/torrents/engine_torrent_control.h"

namespace client {

TorrentHandle EngineTorrentControl::Adopt(const engine::torrent_handle& handle) {
  // Overwrites any handle already kept for the same info-hash.
  m_handles[handle.info_hash()] = handle;
  return TorrentHandle(this, handle.info_hash());
}

TorrentHandle EngineTorrentControl::add_torrent(const engine::torrent_metainfo& info,
                                                const std::filesystem::path& save_path,
                                                const engine::entry& resume_data, bool compact_mode, int block_size) {
  return Adopt(m_session.add_torrent(info, save_path, resume_data, compact_mode, block_size));
}

TorrentHandle EngineTorrentControl::add_torrent_by_info_hash(const std::string& tracker_url,
                                                             const engine::sha1_hash& info_hash,
                                                             const std::filesystem::path& save_path, int block_size) {
  // An empty engine::entry and a fixed true are passed where add_torrent passes its caller's
  // resume_data and compact_mode.
  return Adopt(m_session.add_torrent_by_info_hash(tracker_url, info_hash, save_path, engine::entry(), true, block_size));
}

void EngineTorrentControl::remove_torrent(const TorrentHandle& handle) {
  // Removal goes through the kept handle; the map entry itself is not erased here.
  m_session.remove_torrent(Find(handle.info_hash()));
}

bool EngineTorrentControl::is_valid(const engine::sha1_hash& torrent) const { return Find(torrent).is_valid(); }

std::vector<engine::peer_info> EngineTorrentControl::get_peer_info(const engine::sha1_hash& torrent) const {
  return Ask(torrent,
             [](const engine::torrent_handle& h) {
               std::vector<engine::peer_info> peers;
               // The engine fills a caller-owned vector, so a torrent the engine no longer has
               // gives the same empty list as one with no peers.
               h.get_peer_info(peers);
               return peers;
             })
      .value_or(std::vector<engine::peer_info>{});
}

engine::torrent_handle EngineTorrentControl::Find(const engine::sha1_hash& torrent) const {
  if (auto it = m_handles.find(torrent); it != m_handles.end()) return it->second;
  for (const engine::torrent_handle& h : m_session.get_torrents())
    if (h.info_hash() == torrent) return m_handles[torrent] = h;
  return engine::torrent_handle();
}

}  // namespace client
