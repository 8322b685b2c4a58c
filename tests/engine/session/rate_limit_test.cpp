// Rate limits as a user sets them, on real sessions on loopback: over the
// last 10 of 40 seconds a limited side moves what the limit says, whether the
// limit is the session's or the torrent's and whatever the number of peers;
// and a leech under the program's default upload limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/session/torrent_handle.h"
#include "engine/session/torrent_status.h"
#include "tests/engine/session/swarm_fixture.h"

using namespace swarm_fixture;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr double mib = 1024.0 * 1024.0;
constexpr int limit = 1024 * 1024;

// A seed and `leech_count` leeches of a torrent larger than a limited side
// can move in the test's time, all connected to each other.
struct swarm {
  scratch_dir dir{"qf_rates_"};
  engine::torrent_metainfo info;
  std::unique_ptr<engine::session> seed;
  engine::torrent_handle seeding;
  std::vector<std::unique_ptr<engine::session>> leeches;
  std::vector<engine::torrent_handle> leeching;

  swarm(int leech_count, std::int64_t size, std::int64_t piece_length,
        const std::function<void(engine::session&, const engine::torrent_handle&)>& set_seed = {},
        const std::function<void(engine::session&)>& set_leech = {}) {
    info = make_torrent(dir.path / "seed", "payload", {{"x.bin", size}}, piece_length);
    const auto ih = info.info_hash();
    seed = make_session(2);
    seeding = seed->add_torrent(info, dir.path / "seed");
    if (set_seed) set_seed(*seed, seeding);
    seeding.resume();
    for (int i = 0; i < leech_count; ++i) {
      leeches.push_back(make_session(3 + i));
      if (set_leech) set_leech(*leeches.back());
      leeching.push_back(leeches.back()->add_torrent(info, dir.path / ("leech" + std::to_string(i))));
      leeching.back().resume();
    }
    EXPECT_TRUE(wait_until([&] { return is_seed(*seed, ih); }));
    for (int i = 0; i < leech_count; ++i) {
      EXPECT_TRUE(wait_until([&] { return with_torrent(*leeches[i], ih, [](engine::torrent&) {}); }));
      add_peer(*leeches[i], ih, engine::address(127, 0, 0, 2, seed->listen_port()));
      for (int j = 0; j < i; ++j)
        add_peer(*leeches[i], ih, engine::address(127, 0, 0, std::uint8_t(3 + j), leeches[j]->listen_port()));
    }
  }
};

// A torrent's totals grow at each tick of its session, by what it moved
// since the one before: the rate between the first and the last growth seen
// from `from` to `to` after now is the rate of whole ticks.
double rate(const engine::torrent_handle& h, std::int64_t engine::torrent_status::*total, clock_type::duration from,
            clock_type::duration to) {
  const auto start = clock_type::now();
  std::int64_t seen = h.status().*total;
  clock_type::time_point first_at{}, last_at{};
  std::int64_t first = -1, last = -1;
  while (clock_type::now() < start + to) {
    const std::int64_t v = h.status().*total;
    const auto at = clock_type::now();
    if (v != seen) {
      seen = v;
      if (at >= start + from) {
        if (first < 0) first_at = at, first = v;
        last_at = at, last = v;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  if (first < 0 || last_at <= first_at) return 0;
  return double(last - first) / std::chrono::duration<double>(last_at - first_at).count();
}

double upload_rate(const engine::torrent_handle& h) {
  return rate(h, &engine::torrent_status::total_payload_upload, 30s, 40s);
}

void expect_near_limit(double bytes_per_second) {
  std::printf("%.3f MiB/s\n", bytes_per_second / mib);
  EXPECT_GE(bytes_per_second, 0.95 * limit);
  EXPECT_LE(bytes_per_second, 1.05 * limit);
}

}  // namespace

TEST(RateLimit, SessionUploadLimitWithOneLeech) {
  swarm s(1, 48 << 20, 256 << 10, [](engine::session& ses, auto&) { ses.set_upload_rate_limit(limit); });
  expect_near_limit(upload_rate(s.seeding));
}

TEST(RateLimit, SessionUploadLimitWithTwoLeeches) {
  swarm s(2, 48 << 20, 256 << 10, [](engine::session& ses, auto&) { ses.set_upload_rate_limit(limit); });
  expect_near_limit(upload_rate(s.seeding));
}

TEST(RateLimit, TorrentUploadLimitWithTwoLeeches) {
  swarm s(2, 48 << 20, 256 << 10, [](engine::session&, const engine::torrent_handle& h) { h.set_upload_limit(limit); });
  expect_near_limit(upload_rate(s.seeding));
}

TEST(RateLimit, SessionDownloadLimit) {
  swarm s(1, 48 << 20, 256 << 10, {}, [](engine::session& ses) { ses.set_download_rate_limit(limit); });
  expect_near_limit(rate(s.leeching[0], &engine::torrent_status::total_payload_download, 30s, 40s));
}

// The program's default upload limit (10240) pays for a leech's requests
// and haves too, 26 bytes for each block of 16 KiB: that is 6.15 MiB/s of
// blocks. While the limit was spent twice this leech got 2.95 MiB/s.
TEST(RateLimit, LeechUnderTheDefaultUploadLimit) {
  swarm s(1, 128 << 20, 16 << 10, {}, [](engine::session& ses) { ses.set_upload_rate_limit(10240); });
  const double r = rate(s.leeching[0], &engine::torrent_status::total_payload_download, 5s, 15s);
  std::printf("%.3f MiB/s\n", r / mib);
  EXPECT_GE(r, 2 * 2.95 * mib);
}
