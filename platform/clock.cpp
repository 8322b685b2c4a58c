/*
 * Reads the monotonic clock in milliseconds, computed in 64 bits and cut to the low 32.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

std::uint32_t timeGetTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace platform
