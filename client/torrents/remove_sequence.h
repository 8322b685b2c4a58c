#pragma once
// Removing a torrent the user chose "Remove" for, and the main window's
// answer to a torrent that stopped by itself.
//
// A removal runs in this order: the DHT node forgets the info-hash, the
// torrent leaves the list with its files and what its store keeps of it,
// its slot leaves the active count (which counts the rows shown), the
// engine is told to drop it; then the removal waits for the engine to say
// that it let go (Released, from the engine's alert), and only after that
// starts the next queued torrent. Poll, called at the main timer's ticks,
// finishes the removals that waited longer than kRemoveWaitMs (an engine
// that keeps a torrent, or an alert lost in a full queue, must not hold
// the queue for ever).
//
// Until the engine has let go, the torrent is neither shown nor gone: the
// engine still has its info-hash and refuses it as a duplicate. An add of
// it meanwhile is kept (AfterRemoval) and carried out once the removal is
// over, as the add of a new torrent.

#include "client/torrents/CTorrentListe.h"
#include "client/torrents/dht_control.h"
#include "client/torrents/torrent_control.h"
#include "client/torrents/torrent_queue.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace client {

// How long a removal waits for the engine at most.
inline constexpr std::uint32_t kRemoveWaitMs = 30000;

class RemoveSequence {
 public:
  // What the sequence works on; the getters may answer null (no engine, no
  // DHT node).
  struct Parts {
    CTorrentListe& list;
    TorrentQueue& queue;
    std::function<TorrentControl*()> session;
    std::function<DhtControl*()> dht;
    // The rows came or went.
    std::function<void()> rows_changed;
    std::function<void(std::wstring)> log;
  };

  explicit RemoveSequence(Parts parts) : m_parts(std::move(parts)) {}

  // Removes the torrent (it is deleted here). True when a wait for the
  // engine began: Released (or Poll) then finishes it.
  bool Remove(TorrentItem& torrent);
  // The engine let go of the torrent of this info-hash: its removal is
  // over, and the adds kept for it are carried out.
  void Released(const engine::sha1_hash& info_hash);
  // A torrent stopped itself (seeding goal, user pause or queue).
  void Stopped(TorrentItem& torrent, int status);

  // Finishes the removals whose wait timed out, then carries out the adds
  // kept for them; true while others still wait.
  bool Poll();
  bool Waiting() const { return !m_waiting.empty(); }
  // True when the torrent of this info-hash is being removed: `add` then
  // runs once its removal is over (not when the sequence goes first).
  bool AfterRemoval(const engine::sha1_hash& info_hash, std::function<void()> add);
  // A removal under way has an add kept for it (at exit the engine's
  // release is waited for, so that the add is saved with the list).
  bool HasKeptAdds() const;

 private:
  struct Waiter {
    TorrentHandle handle;
    std::uint32_t since = 0;
    std::vector<std::function<void()>> adds;
  };
  // Finishes the removals taken out of the wait.
  void Finish(std::vector<Waiter> finished);

  Parts m_parts;
  std::vector<Waiter> m_waiting;
};

}  // namespace client
