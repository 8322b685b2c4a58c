/*
 * Adapts an engine session to the TorrentControl interface by info-hash. Each per-torrent call
 * looks up the engine handle through Find and runs on it inside Ask or Tell, which turn the
 * engine's invalid_handle exception into an empty optional or false. Queries return std::optional
 * of the engine's answer. Commands return true unless the handle threw invalid_handle. Handles
 * found are kept in a mutable map, so const queries may still fill the cache. The session is held
 * by reference and must outlive this object.
 */
#pragma once
// The seam over a real engine session: every call goes to the engine
// handle of the named torrent.

#include "client/torrents/torrent_control.h"
#include "engine/session/session.h"
#include "engine/session/torrent_handle.h"

#include <map>
#include <optional>

namespace client {

class EngineTorrentControl : public TorrentControl {
 public:
  // Starts with an empty handle cache; torrents the session already has are found later by Find's
  // session scan or taken in through Adopt.
  explicit EngineTorrentControl(engine::session& session) : m_session(session) {}

  // A torrent the session got some other way, as a handle of this seam.
  TorrentHandle Adopt(const engine::torrent_handle& handle);

  TorrentHandle add_torrent(const engine::torrent_metainfo& info, const std::filesystem::path& save_path,
                            const engine::entry& resume_data, bool compact_mode, int block_size) override;
  TorrentHandle add_torrent_by_info_hash(const std::string& tracker_url, const engine::sha1_hash& info_hash,
                                         const std::filesystem::path& save_path, int block_size) override;
  void remove_torrent(const TorrentHandle& handle) override;

  bool is_valid(const engine::sha1_hash& torrent) const override;
  // Empty optional for a torrent the engine no longer has; otherwise the engine's own paused flag.
  std::optional<bool> is_paused(const engine::sha1_hash& torrent) const override {
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.is_paused(); });
  }
  bool pause(const engine::sha1_hash& torrent) override {
    return Tell(torrent, [](const engine::torrent_handle& h) { h.pause(); });
  }
  bool resume(const engine::sha1_hash& torrent) override {
    return Tell(torrent, [](const engine::torrent_handle& h) { h.resume(); });
  }
  std::optional<bool> is_seed(const engine::sha1_hash& torrent) const override {
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.is_seed(); });
  }
  std::optional<bool> has_metadata(const engine::sha1_hash& torrent) const override {
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.has_metadata(); });
  }
  std::optional<engine::torrent_status> status(const engine::sha1_hash& torrent) const override {
    // The whole status is returned by value inside the optional, at one engine call per torrent,
    // unlike statuses below.
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.status(); });
  }
  // Goes straight to the session with the whole list, bypassing Find, Ask and the handle cache, so
  // it neither fills m_handles nor catches invalid_handle here.
  std::vector<std::optional<engine::torrent_status>> statuses(
      const std::vector<engine::sha1_hash>& torrents) const override {
    return m_session.torrent_statuses(torrents);
  }
  std::optional<std::filesystem::path> save_path(const engine::sha1_hash& torrent) const override {
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.save_path(); });
  }
  bool set_upload_limit(const engine::sha1_hash& torrent, int bytes_per_second) override {
    // The lambda captures the limit by reference; Tell runs it before returning, so the reference
    // never outlives the call.
    return Tell(torrent, [&](const engine::torrent_handle& h) { h.set_upload_limit(bytes_per_second); });
  }
  bool set_download_limit(const engine::sha1_hash& torrent, int bytes_per_second) override {
    return Tell(torrent, [&](const engine::torrent_handle& h) { h.set_download_limit(bytes_per_second); });
  }
  bool set_ratio(const engine::sha1_hash& torrent, float ratio) override {
    return Tell(torrent, [&](const engine::torrent_handle& h) { h.set_ratio(ratio); });
  }
  std::optional<std::vector<engine::announce_entry>> trackers(const engine::sha1_hash& torrent) const override {
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.trackers(); });
  }
  bool replace_trackers(const engine::sha1_hash& torrent, const std::vector<engine::announce_entry>& urls) override {
    return Tell(torrent, [&](const engine::torrent_handle& h) { h.replace_trackers(urls); });
  }
  bool set_tracker_login(const engine::sha1_hash& torrent, const std::string& name,
                         const std::string& password) override {
    return Tell(torrent, [&](const engine::torrent_handle& h) { h.set_tracker_login(name, password); });
  }
  bool force_reannounce(const engine::sha1_hash& torrent) override {
    return Tell(torrent, [](const engine::torrent_handle& h) { h.force_reannounce(); });
  }
  bool connect_peer(const engine::sha1_hash& torrent, const engine::address& peer) override {
    return Tell(torrent, [&](const engine::torrent_handle& h) { h.connect_peer(peer); });
  }
  std::vector<engine::peer_info> get_peer_info(const engine::sha1_hash& torrent) const override;
  bool send_chat_message(const engine::sha1_hash& torrent, const engine::address& peer,
                         std::string_view text) override {
    // value_or(false) folds two cases into one answer: a torrent the engine no longer has and a
    // message the engine declined both give false.
    return Ask(torrent, [&](const engine::torrent_handle& h) { return h.send_chat_message(peer, text); })
        .value_or(false);
  }
  // The engine answers a torrent without metadata as it answers one that
  // is gone.
  std::optional<engine::torrent_metainfo> metainfo(const engine::sha1_hash& torrent) const override {
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.metainfo(); });
  }
  std::optional<engine::entry> build_resume_data(const engine::sha1_hash& torrent) const override {
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.build_resume_data(); });
  }
  std::optional<std::vector<bool>> filtered_pieces(const engine::sha1_hash& torrent) const override {
    return Ask(torrent, [](const engine::torrent_handle& h) { return h.filtered_pieces(); });
  }
  bool filter_pieces(const engine::sha1_hash& torrent, const std::vector<bool>& pieces) override {
    return Tell(torrent, [&](const engine::torrent_handle& h) { h.filter_pieces(pieces); });
  }
  bool filter_files(const engine::sha1_hash& torrent, const std::vector<bool>& files) override {
    return Tell(torrent, [&](const engine::torrent_handle& h) { h.filter_files(files); });
  }

 private:
  // The engine handle of the torrent; a null handle (whose every call
  // throws invalid_handle) when the session never had it.
  engine::torrent_handle Find(const engine::sha1_hash& torrent) const;
  // The engine says "gone" by throwing invalid_handle; this seam says it as
  // a value, here and nowhere else.
  template <class Query>
  auto Ask(const engine::sha1_hash& torrent, Query query) const -> std::optional<decltype(query(Find(torrent)))> {
    try {
      return query(Find(torrent));
    } catch (const engine::invalid_handle&) {
      return std::nullopt;
    }
  }
  template <class Command>
  bool Tell(const engine::sha1_hash& torrent, Command command) const {
    // The command is wrapped to return true, so Ask yields optional<bool>: true when the command
    // ran, empty when the handle threw invalid_handle, and has_value turns that into the bool.
    return Ask(torrent, [&](const engine::torrent_handle& h) {
             command(h);
             return true;
           }).has_value();
  }

  engine::session& m_session;
  // Handles of the torrents added through this seam, kept after removal so
  // that is_valid keeps answering.
  mutable std::map<engine::sha1_hash, engine::torrent_handle> m_handles;
};

}  // namespace client
