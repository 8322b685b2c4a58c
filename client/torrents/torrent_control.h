#pragma once
// What the desktop program asks of the engine's session and of its torrents.
// The program works through this seam: EngineTorrentControl passes every
// call to a real engine::session; tests script the answers.
//
// A torrent is named by its info-hash (one session holds at most one
// torrent per info-hash). A torrent that is not (or no longer) in the
// session is gone: that is an answer like any other, not a fault. Every
// call on one torrent says so as a value (a query answers none, a command
// false); only what nobody expects is thrown.

#include "engine/formats/entry.h"
#include "engine/formats/sha1_hash.h"
#include "engine/formats/torrent_metainfo.h"
#include "engine/net/address.h"
#include "engine/session/peer_info.h"
#include "engine/session/torrent_status.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace client {

class TorrentHandle;

class TorrentControl {
 public:
  virtual ~TorrentControl() = default;

  // Session. The torrent is known by the info-hash of `info`: read it from
  // the .torrent's bytes (not from a decoded entry), so that an info
  // dictionary encoded in another key order keeps the hash its trackers and
  // peers know. add_torrent throws what the engine throws (a duplicate, a
  // closing session, a path the storage refuses).
  virtual TorrentHandle add_torrent(const engine::torrent_metainfo& info, const std::filesystem::path& save_path,
                                    const engine::entry& resume_data, bool compact_mode, int block_size) = 0;
  // A torrent known only by its info-hash; its metadata comes from the
  // swarm. Throws like add_torrent.
  virtual TorrentHandle add_torrent_by_info_hash(const std::string& tracker_url, const engine::sha1_hash& info_hash,
                                                 const std::filesystem::path& save_path, int block_size) = 0;
  // The torrent sends its "stopped" announce and leaves the session a
  // little later: its handle turns invalid then, not at once. Nothing for a
  // torrent that is gone.
  virtual void remove_torrent(const TorrentHandle& handle) = 0;

  // One torrent. None or false: the torrent is gone.
  virtual bool is_valid(const engine::sha1_hash& torrent) const = 0;
  virtual std::optional<bool> is_paused(const engine::sha1_hash& torrent) const = 0;
  virtual bool pause(const engine::sha1_hash& torrent) = 0;
  virtual bool resume(const engine::sha1_hash& torrent) = 0;
  virtual std::optional<bool> is_seed(const engine::sha1_hash& torrent) const = 0;
  virtual std::optional<bool> has_metadata(const engine::sha1_hash& torrent) const = 0;
  virtual std::optional<engine::torrent_status> status(const engine::sha1_hash& torrent) const = 0;
  // The status of each named torrent, in that order, or none for one that
  // is gone; the piece bitfield may be left out. This one asks each
  // torrent in turn; a session answers for all of them at once.
  virtual std::vector<std::optional<engine::torrent_status>> statuses(
      const std::vector<engine::sha1_hash>& torrents) const;
  virtual std::optional<std::filesystem::path> save_path(const engine::sha1_hash& torrent) const = 0;

  virtual bool set_upload_limit(const engine::sha1_hash& torrent, int bytes_per_second) = 0;
  virtual bool set_download_limit(const engine::sha1_hash& torrent, int bytes_per_second) = 0;
  virtual bool set_ratio(const engine::sha1_hash& torrent, float ratio) = 0;

  virtual std::optional<std::vector<engine::announce_entry>> trackers(const engine::sha1_hash& torrent) const = 0;
  virtual bool replace_trackers(const engine::sha1_hash& torrent, const std::vector<engine::announce_entry>& urls) = 0;
  virtual bool set_tracker_login(const engine::sha1_hash& torrent, const std::string& name,
                                 const std::string& password) = 0;
  virtual bool force_reannounce(const engine::sha1_hash& torrent) = 0;
  // The address is tried like a peer a tracker gave (a running torrent).
  virtual bool connect_peer(const engine::sha1_hash& torrent, const engine::address& peer) = 0;
  // One record per connection of a running torrent; empty when the torrent
  // is gone.
  virtual std::vector<engine::peer_info> get_peer_info(const engine::sha1_hash& torrent) const = 0;
  // Sends a chat text to the torrent's peer at `peer` (address and port).
  // False when the torrent is gone or has no such peer that speaks chat.
  virtual bool send_chat_message(const engine::sha1_hash& torrent, const engine::address& peer,
                                 std::string_view text) = 0;
  // None also while the torrent has no metadata.
  virtual std::optional<engine::torrent_metainfo> metainfo(const engine::sha1_hash& torrent) const = 0;

  // An undefined entry while the torrent is checked or has no metadata.
  virtual std::optional<engine::entry> build_resume_data(const engine::sha1_hash& torrent) const = 0;
  // One flag per piece, true = not wanted.
  virtual std::optional<std::vector<bool>> filtered_pieces(const engine::sha1_hash& torrent) const = 0;
  virtual bool filter_pieces(const engine::sha1_hash& torrent, const std::vector<bool>& pieces) = 0;
  // One flag per file, true = not wanted; a piece shared with a wanted
  // file stays wanted.
  virtual bool filter_files(const engine::sha1_hash& torrent, const std::vector<bool>& files) = 0;
};

// A torrent of a TorrentControl: a small value, copied freely. The null
// handle (no control) is never valid.
class TorrentHandle {
 public:
  TorrentHandle() = default;
  TorrentHandle(TorrentControl* control, const engine::sha1_hash& info_hash)
      : m_control(control), m_info_hash(info_hash) {}

  bool is_null() const { return m_control == nullptr; }
  TorrentControl* control() const { return m_control; }
  const engine::sha1_hash& info_hash() const { return m_info_hash; }

  bool is_valid() const { return m_control && m_control->is_valid(m_info_hash); }

  // The torrent's answers; none or false: it is gone (the null handle's
  // torrent is always gone).
  std::optional<bool> try_is_paused() const { return Ask(&TorrentControl::is_paused); }
  bool try_pause() const { return Tell(&TorrentControl::pause); }
  bool try_resume() const { return Tell(&TorrentControl::resume); }
  std::optional<bool> try_is_seed() const { return Ask(&TorrentControl::is_seed); }
  std::optional<bool> try_has_metadata() const { return Ask(&TorrentControl::has_metadata); }
  std::optional<engine::torrent_status> try_status() const { return Ask(&TorrentControl::status); }
  std::optional<std::filesystem::path> try_save_path() const { return Ask(&TorrentControl::save_path); }
  bool try_set_upload_limit(int bytes_per_second) const {
    return Tell(&TorrentControl::set_upload_limit, bytes_per_second);
  }
  bool try_set_download_limit(int bytes_per_second) const {
    return Tell(&TorrentControl::set_download_limit, bytes_per_second);
  }
  bool try_set_ratio(float ratio) const { return Tell(&TorrentControl::set_ratio, ratio); }
  std::optional<std::vector<engine::announce_entry>> try_trackers() const { return Ask(&TorrentControl::trackers); }
  bool try_replace_trackers(const std::vector<engine::announce_entry>& urls) const {
    return Tell(&TorrentControl::replace_trackers, urls);
  }
  bool try_set_tracker_login(const std::string& name, const std::string& password) const {
    return Tell(&TorrentControl::set_tracker_login, name, password);
  }
  bool try_force_reannounce() const { return Tell(&TorrentControl::force_reannounce); }
  bool try_connect_peer(const engine::address& peer) const { return Tell(&TorrentControl::connect_peer, peer); }
  // None also while it has no metadata.
  std::optional<engine::torrent_metainfo> try_metainfo() const { return Ask(&TorrentControl::metainfo); }
  std::optional<engine::entry> try_build_resume_data() const { return Ask(&TorrentControl::build_resume_data); }
  std::optional<std::vector<bool>> try_filtered_pieces() const { return Ask(&TorrentControl::filtered_pieces); }
  bool try_filter_pieces(const std::vector<bool>& pieces) const { return Tell(&TorrentControl::filter_pieces, pieces); }
  bool try_filter_files(const std::vector<bool>& files) const { return Tell(&TorrentControl::filter_files, files); }
  // Empty and false for the null handle too.
  std::vector<engine::peer_info> get_peer_info() const {
    return m_control ? m_control->get_peer_info(m_info_hash) : std::vector<engine::peer_info>{};
  }
  bool send_chat_message(const engine::address& peer, std::string_view text) const {
    return m_control && m_control->send_chat_message(m_info_hash, peer, text);
  }

  friend bool operator==(const TorrentHandle& a, const TorrentHandle& b) {
    return a.m_control == b.m_control && a.m_info_hash == b.m_info_hash;
  }

 private:
  template <class R>
  std::optional<R> Ask(std::optional<R> (TorrentControl::*query)(const engine::sha1_hash&) const) const {
    return m_control ? (m_control->*query)(m_info_hash) : std::nullopt;
  }
  template <class... P, class... A>
  bool Tell(bool (TorrentControl::*command)(const engine::sha1_hash&, P...), A&&... args) const {
    return m_control && (m_control->*command)(m_info_hash, std::forward<A>(args)...);
  }

  TorrentControl* m_control = nullptr;
  engine::sha1_hash m_info_hash;
};

}  // namespace client
