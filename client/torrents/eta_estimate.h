#pragma once
// The remaining time a row shows: what is left at the engine's rate,
// smoothed, each new estimate counting 1/60.
//
// The engine's rate climbs for many seconds after a start (it moves a tenth
// of the way to each second's bytes), so an estimate made from it then is
// far too long, and the smoothing would hold on to it for minutes. So for
// the first seconds after each start the rate is the one measured here,
// from the bytes moved since the first ones came, and the smoothing starts
// from the last such estimate.
//
// Until the first bytes move after a start there is no estimate: the
// engine's rate then is what is left of the one before a pause, falling
// while nothing comes, and an estimate made from it only grows.

#include <cstdint>
#include <optional>

namespace client {

// No estimate yet.
inline constexpr std::uint32_t kEtaUnset = 0xFFFFFFFF;
// How long after a start the rate is measured here (the engine's rate
// has come within about a tenth of a steady flow by then).
inline constexpr std::uint32_t kEtaWarmUpMs = 20000;
// The measured rate counts once it spans this much.
inline constexpr std::uint32_t kEtaMeasuredMs = 1000;

class EtaEstimate {
 public:
  // Forgets everything: the next estimate starts anew (a start or resume,
  // or a change between the download's and the seeding goal's estimate).
  void Restart() { *this = {}; }

  // The estimate in seconds: `remaining` bytes still to move, `moved` the
  // running total of bytes moved, `rate` the engine's rate in bytes per
  // second (above 0), `now_ms` the tick clock. kEtaUnset while nothing has
  // moved since the restart.
  std::uint32_t Estimate(double remaining, std::uint64_t moved, double rate, std::uint32_t now_ms);

  // The smoothed value; kEtaUnset before the first one.
  std::uint32_t Seconds() const { return m_seconds; }

 private:
  struct Mark {
    std::uint32_t ms;
    std::uint64_t moved;
  };
  std::optional<Mark> m_first;  // at the first estimate since the restart
  std::uint32_t m_seconds = kEtaUnset;
};

}  // namespace client
