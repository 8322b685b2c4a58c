#include "client/torrents/remove_sequence.h"

#include "client/common/tick.h"
#include "engine/session/torrent_handle.h"
#include "platform/clock.h"

#include <algorithm>

namespace client {

bool RemoveSequence::Remove(TorrentItem& torrent) {
  // A torrent the engine no longer has counts as paused: it held no slot.
  const bool was_paused = torrent.IsEnginePaused();
  const TorrentHandle handle = torrent.Handle();
  if (DhtControl* dht = m_parts.dht()) dht->ReleaseInfoHash(handle.info_hash());
  m_parts.list.Remove(&torrent, true);  // `torrent` is gone from here on
  m_parts.rows_changed();
  m_parts.queue.OnTorrentRemoved(was_paused);
  TorrentControl* session = m_parts.session();
  if (session && !handle.is_null()) {
    // One no longer in the engine leaves nothing to wait for; one the engine
    // dropped at once (it was not running) is gone now.
    session->remove_torrent(handle);
    if (handle.is_valid()) {
      m_waiting.push_back({handle, TickMs(), {}});
      return true;
    }
  }
  m_parts.queue.StartNextQueued(nullptr);
  return false;
}

void RemoveSequence::Released(const engine::sha1_hash& info_hash) {
  std::vector<Waiter> finished;
  std::erase_if(m_waiting, [&](Waiter& w) {
    if (w.handle.info_hash() != info_hash) return false;
    finished.push_back(std::move(w));
    return true;
  });
  Finish(std::move(finished));
}

bool RemoveSequence::AfterRemoval(const engine::sha1_hash& info_hash, std::function<void()> add) {
  const auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                               [&](const Waiter& w) { return w.handle.info_hash() == info_hash; });
  if (it == m_waiting.end()) return false;
  it->adds.push_back(std::move(add));
  return true;
}

bool RemoveSequence::HasKeptAdds() const {
  return std::any_of(m_waiting.begin(), m_waiting.end(), [](const Waiter& w) { return !w.adds.empty(); });
}

bool RemoveSequence::Poll() {
  const std::uint32_t now = TickMs();
  // Finish and the adds start torrents and may remove or wait for more:
  // take the finished ones out first.
  std::vector<Waiter> finished;
  std::erase_if(m_waiting, [&](Waiter& w) {
    if (platform::elapsed_ms(now, w.since) < kRemoveWaitMs) return false;
    finished.push_back(std::move(w));
    return true;
  });
  Finish(std::move(finished));
  return Waiting();
}

void RemoveSequence::Finish(std::vector<Waiter> finished) {
  for (Waiter& w : finished) {
    m_parts.queue.StartNextQueued(nullptr);
    // Added as new torrents; one the engine still holds after the wait is
    // refused as a duplicate.
    for (auto& add : w.adds) add();
  }
}

void RemoveSequence::Stopped(TorrentItem& torrent, int status) {
  // What keeps the torrent takes its settings, totals and peers.
  torrent.UpdateDatabaseRow(true, false);
  if (status == TorrentStatus::Seeding) {
    if (DhtControl* dht = m_parts.dht()) dht->ReleaseInfoHash(torrent.Handle().info_hash());
  } else if (status == TorrentStatus::Error) {
    m_parts.log(torrent.FileName() + L" failed");
  }
  m_parts.queue.OnTorrentStopped();
  m_parts.queue.StartNextQueued(&torrent);
}

}  // namespace client
