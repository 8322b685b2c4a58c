#pragma once
// A scriptable stand-in for the engine session: torrents are plain records
// a test sets up and looks at; a test can make a torrent's calls answer as
// for a torrent that is gone (or throw a fault nobody expects), delay or
// withhold the engine's release of a removed torrent, and make the next add
// fail.

#include "client/torrents/torrent_control.h"
#include "engine/session/session.h"
#include "engine/session/torrent_handle.h"

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace client_test {

struct FakeTorrent {
  bool paused = true;  // the engine adds torrents paused
  bool seed = false;
  bool metadata = true;
  bool waits_for_check = false;  // metadata not given until the files are checked
  engine::torrent_status status;
  std::filesystem::path save_path = "/downloads";
  int upload_limit = -1;
  int download_limit = -1;
  float ratio = 0;
  std::vector<engine::announce_entry> trackers;
  std::string login_name, login_password;
  engine::entry resume_data;
  std::vector<bool> filtered;
  int reannounces = 0;
  std::vector<engine::address> connected;  // connect_peer calls
  // What metainfo answers while `metadata` is set; none: an empty one.
  std::optional<engine::torrent_metainfo> info;
  int replace_calls = 0;
  int filter_files_calls = 0;
  // What get_peer_info answers; the chat texts sent, with their peers.
  std::vector<engine::peer_info> peers;
  std::vector<std::pair<engine::address, std::string>> chats;
  // Added with these.
  bool compact_mode = true;
  int block_size = 0;
  // Scripting: every call (is_valid too) as for a torrent the engine
  // dropped; calls by name that answer so (none, false).
  bool gone = false;
  std::set<std::string> failing;
  // Calls by name that throw std::runtime_error with the text given: a
  // fault nobody expects.
  std::map<std::string, std::string> faults;
  // After remove_torrent: asks of is_valid until the engine drops it
  // (-1: never).
  int removal_polls = 0;
  bool removing = false;
};

class FakeTorrentControl : public client::TorrentControl {
 public:
  mutable std::map<engine::sha1_hash, FakeTorrent> torrents;
  // The next add throws std::runtime_error with this text.
  std::string fail_next_add;
  int adds = 0;

  // A torrent of the session under a hash made from `n`.
  static engine::sha1_hash Hash(int n) {
    engine::sha1_hash h;
    h[0] = static_cast<std::uint8_t>(n);
    h[19] = 0xA5;
    return h;
  }
  client::TorrentHandle Put(const engine::sha1_hash& hash, FakeTorrent torrent = {}) {
    torrents[hash] = std::move(torrent);
    return client::TorrentHandle(this, hash);
  }
  FakeTorrent& At(const engine::sha1_hash& hash) { return torrents.at(hash); }

  client::TorrentHandle add_torrent(const engine::torrent_metainfo& info, const std::filesystem::path& save_path,
                                    const engine::entry& resume_data, bool compact_mode, int block_size) override {
    CountAdd();
    if (is_valid(info.info_hash())) throw engine::duplicate_torrent();
    FakeTorrent t;
    t.save_path = save_path;
    t.resume_data = resume_data;
    t.trackers = info.trackers();
    t.compact_mode = compact_mode;
    t.block_size = block_size;
    t.filtered.assign(static_cast<std::size_t>(info.num_pieces()), false);
    t.info = info;
    return Put(info.info_hash(), std::move(t));
  }
  client::TorrentHandle add_torrent_by_info_hash(const std::string& tracker_url, const engine::sha1_hash& info_hash,
                                                 const std::filesystem::path& save_path, int block_size) override {
    CountAdd();
    if (is_valid(info_hash)) throw engine::duplicate_torrent();
    FakeTorrent t;
    t.paused = false;  // a torrent known by info-hash runs at once
    t.metadata = false;
    t.save_path = save_path;
    t.trackers = {{tracker_url, 0}};
    t.block_size = block_size;
    return Put(info_hash, std::move(t));
  }
  void remove_torrent(const client::TorrentHandle& handle) override {
    FakeTorrent* t = Use(handle.info_hash(), "remove_torrent");
    if (!t) return;
    t->removing = true;
    if (t->removal_polls == 0) torrents.erase(handle.info_hash());
  }

  bool is_valid(const engine::sha1_hash& h) const override {
    auto it = torrents.find(h);
    if (it == torrents.end() || it->second.gone) return false;
    FakeTorrent& t = it->second;
    if (t.removing && t.removal_polls > 0 && --t.removal_polls == 0) {
      torrents.erase(it);
      return false;
    }
    return true;
  }
  std::optional<bool> is_paused(const engine::sha1_hash& h) const override {
    return Ask(h, "is_paused", [](FakeTorrent& t) { return t.paused; });
  }
  bool pause(const engine::sha1_hash& h) override {
    return Tell(h, "pause", [](FakeTorrent& t) { t.paused = true; });
  }
  bool resume(const engine::sha1_hash& h) override {
    return Tell(h, "resume", [](FakeTorrent& t) { t.paused = false; });
  }
  std::optional<bool> is_seed(const engine::sha1_hash& h) const override {
    return Ask(h, "is_seed", [](FakeTorrent& t) { return t.seed; });
  }
  std::optional<bool> has_metadata(const engine::sha1_hash& h) const override {
    return Ask(h, "has_metadata", [](FakeTorrent& t) { return t.metadata; });
  }
  std::optional<engine::torrent_status> status(const engine::sha1_hash& h) const override {
    return Ask(h, "status", [](FakeTorrent& t) {
      engine::torrent_status s = t.status;
      s.paused = t.paused;
      // As the engine: a torrent without metadata is looking for it, unless
      // its files wait for their check.
      if (!t.metadata && !t.waits_for_check) s.state = engine::downloading_metadata;
      return s;
    });
  }
  std::optional<std::filesystem::path> save_path(const engine::sha1_hash& h) const override {
    return Ask(h, "save_path", [](FakeTorrent& t) { return t.save_path; });
  }
  bool set_upload_limit(const engine::sha1_hash& h, int v) override {
    return Tell(h, "set_upload_limit", [&](FakeTorrent& t) { t.upload_limit = v; });
  }
  bool set_download_limit(const engine::sha1_hash& h, int v) override {
    return Tell(h, "set_download_limit", [&](FakeTorrent& t) { t.download_limit = v; });
  }
  bool set_ratio(const engine::sha1_hash& h, float v) override {
    return Tell(h, "set_ratio", [&](FakeTorrent& t) { t.ratio = v; });
  }
  std::optional<std::vector<engine::announce_entry>> trackers(const engine::sha1_hash& h) const override {
    return Ask(h, "trackers", [](FakeTorrent& t) { return t.trackers; });
  }
  bool replace_trackers(const engine::sha1_hash& h, const std::vector<engine::announce_entry>& urls) override {
    return Tell(h, "replace_trackers", [&](FakeTorrent& t) {
      t.trackers = urls;
      ++t.replace_calls;
    });
  }
  bool set_tracker_login(const engine::sha1_hash& h, const std::string& name, const std::string& password) override {
    return Tell(h, "set_tracker_login", [&](FakeTorrent& t) {
      t.login_name = name;
      t.login_password = password;
    });
  }
  bool force_reannounce(const engine::sha1_hash& h) override {
    return Tell(h, "force_reannounce", [](FakeTorrent& t) { ++t.reannounces; });
  }
  bool connect_peer(const engine::sha1_hash& h, const engine::address& peer) override {
    return Tell(h, "connect_peer", [&](FakeTorrent& t) { t.connected.push_back(peer); });
  }
  std::optional<engine::torrent_metainfo> metainfo(const engine::sha1_hash& h) const override {
    const FakeTorrent* t = Use(h, "metainfo");
    if (!t || !t->metadata) return std::nullopt;
    return t->info ? *t->info : engine::torrent_metainfo(h);
  }
  std::vector<engine::peer_info> get_peer_info(const engine::sha1_hash& h) const override {
    if (!is_valid(h)) return {};
    return Ask(h, "get_peer_info", [](FakeTorrent& t) { return t.peers; }).value_or(std::vector<engine::peer_info>{});
  }
  bool send_chat_message(const engine::sha1_hash& h, const engine::address& peer, std::string_view text) override {
    if (!is_valid(h)) return false;
    FakeTorrent* t = Use(h, "send_chat_message");
    if (!t) return false;
    for (const engine::peer_info& p : t->peers)
      if (p.ip == peer && (p.flags & engine::peer_info::supports_extensions)) {
        t->chats.emplace_back(peer, std::string(text));
        return true;
      }
    return false;
  }
  std::optional<engine::entry> build_resume_data(const engine::sha1_hash& h) const override {
    return Ask(h, "build_resume_data", [](FakeTorrent& t) { return t.resume_data; });
  }
  std::optional<std::vector<bool>> filtered_pieces(const engine::sha1_hash& h) const override {
    return Ask(h, "filtered_pieces", [](FakeTorrent& t) { return t.filtered; });
  }
  bool filter_pieces(const engine::sha1_hash& h, const std::vector<bool>& pieces) override {
    return Tell(h, "filter_pieces", [&](FakeTorrent& t) { t.filtered = pieces; });
  }
  // As the engine does it: a piece is not wanted when no wanted file
  // touches it.
  bool filter_files(const engine::sha1_hash& h, const std::vector<bool>& files) override {
    return Tell(h, "filter_files", [&](FakeTorrent& t) {
      ++t.filter_files_calls;
      if (!t.info) return;
      const std::int64_t length = t.info->piece_length();
      std::vector<bool> filtered(static_cast<std::size_t>(t.info->num_pieces()), true);
      std::int64_t offset = 0;
      for (std::size_t i = 0; i < t.info->files().size(); ++i) {
        const std::int64_t size = t.info->files()[i].size;
        if ((i >= files.size() || !files[i]) && size > 0)
          for (std::int64_t p = offset / length; p <= (offset + size - 1) / length; ++p)
            filtered[static_cast<std::size_t>(p)] = false;
        offset += size;
      }
      t.filtered = filtered;
    });
  }

 private:
  void CountAdd() {
    ++adds;
    if (!fail_next_add.empty()) {
      const std::string what = std::move(fail_next_add);
      fail_next_add.clear();
      throw std::runtime_error(what);
    }
  }
  // The torrent, or null when it answers as gone to this call.
  FakeTorrent* Use(const engine::sha1_hash& h, const char* call) const {
    auto it = torrents.find(h);
    if (it == torrents.end() || it->second.gone || it->second.failing.count(call)) return nullptr;
    if (auto fault = it->second.faults.find(call); fault != it->second.faults.end())
      throw std::runtime_error(fault->second);
    return &it->second;
  }
  template <class Query>
  auto Ask(const engine::sha1_hash& h, const char* call, Query query) const
      -> std::optional<decltype(query(std::declval<FakeTorrent&>()))> {
    if (FakeTorrent* t = Use(h, call)) return query(*t);
    return std::nullopt;
  }
  template <class Command>
  bool Tell(const engine::sha1_hash& h, const char* call, Command command) const {
    FakeTorrent* t = Use(h, call);
    if (t) command(*t);
    return t != nullptr;
  }
};

}  // namespace client_test
