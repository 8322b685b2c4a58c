/*
 * Fills the batch status query one torrent at a time through status(), keeping the given order and
 * giving none for each torrent that is gone.
 */
#include "client/torrents/torrent_control.h"

namespace client {

std::vector<std::optional<engine::torrent_status>> TorrentControl::statuses(
    const std::vector<engine::sha1_hash>& torrents) const {
  std::vector<std::optional<engine::torrent_status>> result;
  result.reserve(torrents.size());
  for (const engine::sha1_hash& torrent : torrents) result.push_back(status(torrent));
  return result;
}

}  // namespace client
