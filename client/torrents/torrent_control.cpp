#include "client/torrents/torrent_control.h"

#include "client/base/unexpected_fault.h"
#include "engine/session/torrent_handle.h"

namespace client {

std::vector<std::optional<engine::torrent_status>> TorrentControl::statuses(
    const std::vector<engine::sha1_hash>& torrents) const {
  std::vector<std::optional<engine::torrent_status>> result;
  result.reserve(torrents.size());
  for (const engine::sha1_hash& torrent : torrents) result.push_back(status(torrent));
  return result;
}

void TorrentHandle::ThrowGone() { throw engine::invalid_handle(); }

std::wstring GoneOrUnexpected(std::wstring_view gone, std::string_view where) {
  try {
    throw;
  } catch (const engine::invalid_handle&) {
    return std::wstring(gone);
  } catch (...) {
    return UnexpectedFault(where);
  }
}

}  // namespace client
