#pragma once
// A swarm on loopback for the real program to download from: a payload,
// its .torrent (made by mktorrent), opentracker and a Transmission seed.

#include "engine/formats/sha1.h"
#include "program_support.h"
#include "tests/engine/tracker/tracker_opentracker.h"
#include "tests/engine/tracker/tracker_torrent_files.h"
#include "tests/engine/tracker/tracker_transmission.h"

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>

namespace program_test {

using namespace std::chrono_literals;

constexpr std::size_t kPieceSize = 1 << 16;
// The engine keeps one peer per address: the program, its seed and its
// leech each announce from a loopback address of their own.
constexpr const char* kSeedAddress = "127.0.0.3";
constexpr const char* kLeechAddress = "127.0.0.2";
// Downloads on a loaded machine take a while; this only ends a hung test.
constexpr auto kTransfer = 300s;

// One payload, its .torrent (made by mktorrent), opentracker and a
// Transmission seed.
struct Swarm {
  tracker_test::temp_dir folder{"qf-e2e-swarm"};
  std::unique_ptr<tracker_test::shared_torrent> torrent;
  std::unique_ptr<tracker_test::transmission> seed;
  std::string payload;  // the payload's bytes

  bool Start(std::size_t size) {
    fs::create_directories(folder.path() + "/seed");
    torrent = std::make_unique<tracker_test::shared_torrent>(folder.path() + "/seed", size, 16);
    if (!torrent->ready()) return false;
    payload = tracker_test::read_file(torrent->payload);
    return StartSeed();
  }
  // The seed has its payload and is on the tracker's list: Transmission
  // announces a moment after its check, and a program that asked before
  // would hear of no seed until its next announce, half an hour later.
  bool StartSeed() {
    seed = std::make_unique<tracker_test::transmission>(folder.path() + "/seed", kSeedAddress);
    return seed->ready() && seed->add(torrent->torrent_file, folder.path() + "/seed") &&
           test_support::wait_until([&] { return seed->percent_done() == 100; }) &&
           test_support::wait_until([&] {
             const auto counts = Counts();
             return counts && counts->first == 1;
           });
  }
  // The seed goes and the tracker forgets every peer: whoever seeds now is
  // the program.
  bool StopSeed() {
    seed.reset();
    return torrent->restart_tracker();
  }

  // Seeds and leeches the tracker counts, asked by a peer of its own that
  // joins with nothing and leaves again; none when it did not answer.
  std::optional<std::pair<int, int>> Counts() const {
    std::string target = "/announce?info_hash=";
    for (const std::uint8_t b : torrent->info_hash) {
      static constexpr char hex[] = "0123456789abcdef";
      target += {'%', hex[b >> 4], hex[b & 15]};
    }
    target += "&peer_id=-QF0100-countingpeer&port=1&uploaded=0&downloaded=0&left=1&compact=1&event=";
    const std::string reply = tracker_test::http_get(torrent->port, target + "started");
    tracker_test::http_get(torrent->port, target + "stopped");
    std::smatch complete, incomplete;
    if (!std::regex_search(reply, complete, std::regex("8:completei([0-9]+)e")) ||
        !std::regex_search(reply, incomplete, std::regex("10:incompletei([0-9]+)e")))
      return std::nullopt;
    // The asking peer counts as a leech.
    return std::pair{std::stoi(complete[1]), std::stoi(incomplete[1]) - 1};
  }
  bool ProgramSeeds() const {
    const auto counts = Counts();
    return counts && counts->first == 1;
  }
  int Leeches() const {
    const auto counts = Counts();
    return counts ? counts->second : -1;
  }

  // The pieces whose bytes lie anywhere in `file` (in whichever slot).
  std::set<int> PiecesIn(const fs::path& file) const {
    std::map<std::string, int> wanted;
    for (std::size_t at = 0, piece = 0; at < payload.size(); at += kPieceSize, ++piece)
      wanted.emplace(Hash(payload.substr(at, kPieceSize)), static_cast<int>(piece));
    const std::string disk = tracker_test::read_file(file.string());
    std::set<int> found;
    for (std::size_t at = 0; at < disk.size(); at += kPieceSize)
      if (const auto it = wanted.find(Hash(disk.substr(at, kPieceSize))); it != wanted.end()) found.insert(it->second);
    return found;
  }
  static std::string Hash(const std::string& bytes) {
    return engine::hasher(bytes.data(), static_cast<int>(bytes.size())).final().to_string();
  }

  // A fresh Transmission that downloads the torrent into `dir`, once it is
  // on the tracker's list.
  std::unique_ptr<tracker_test::transmission> StartLeech(const fs::path& dir) const {
    fs::create_directories(dir);
    auto leech = std::make_unique<tracker_test::transmission>(dir.string(), kLeechAddress);
    if (!leech->ready() || !leech->add(torrent->torrent_file, dir.string())) return nullptr;
    if (!test_support::wait_until([&] { return Leeches() == 1; })) return nullptr;
    return leech;
  }
  // The leech has the whole payload, byte for byte.
  bool LeechDone(const tracker_test::transmission& leech, const fs::path& dir) const {
    const bool done = test_support::wait_until([&] { return leech.percent_done() == 100; }, kTransfer, 100ms);
    return done && tracker_test::read_file((dir / "payload.bin").string()) == payload;
  }
};

}  // namespace program_test
