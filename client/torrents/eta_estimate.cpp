#include "client/torrents/eta_estimate.h"

#include "client/base/truncate.h"

namespace client {

std::uint32_t EtaEstimate::Estimate(double remaining, std::uint64_t moved, double rate, std::uint32_t now_ms) {
  // Measured from the first bytes moved: a start may take a while to find
  // its peers.
  if (!m_first || moved <= m_first->moved) {
    m_first = Mark{now_ms, moved};
    return kEtaUnset;
  }
  const std::uint32_t elapsed = now_ms - m_first->ms;  // the tick clock wraps
  if (elapsed < kEtaWarmUpMs) {
    if (elapsed < kEtaMeasuredMs) return Truncate<std::uint32_t>(remaining / rate);
    const double measured = static_cast<double>(moved - m_first->moved) * 1000.0 / elapsed;
    m_seconds = Truncate<std::uint32_t>(remaining / measured);
    return m_seconds;
  }
  std::uint32_t seconds = Truncate<std::uint32_t>(remaining / rate);
  if (m_seconds != kEtaUnset)
    seconds = static_cast<std::uint32_t>((std::uint64_t{m_seconds} * 59 + seconds) / 60);
  m_seconds = seconds;
  return seconds;
}

}  // namespace client
