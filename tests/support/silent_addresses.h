#pragma once
// Addresses on loopback that never answer a connect, as firewalled peers
// and peers that have left do on the internet: each is a listening socket
// whose accept queue holds one connection nobody accepts, and the system
// drops every further SYN to a listener whose queue is full. The dialler
// sees nothing at all (no refusal), only its own SYN retries. No tool and
// no privilege needed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

class silent_addresses {
 public:
  struct endpoint {
    std::uint32_t ip;  // host order
    std::uint16_t port;
  };

  // `count` addresses 127.`net`.x.y, each at its own IP address (peer lists
  // keep one record per address), at ports the system picks.
  silent_addresses(int count, std::uint8_t net) {
    for (int i = 0; i < count && m_why.empty(); ++i)
      add(0x7f000000u | std::uint32_t(net) << 16 | std::uint32_t(i / 250) << 8 | std::uint32_t(i % 250 + 1));
    if (m_why.empty()) probe();
  }
  ~silent_addresses() {
    for (int fd : m_listeners) ::close(fd);
  }
  silent_addresses(const silent_addresses&) = delete;
  silent_addresses& operator=(const silent_addresses&) = delete;

  bool ok() const { return m_why.empty(); }
  const std::string& why() const { return m_why; }
  const std::vector<endpoint>& endpoints() const { return m_endpoints; }

  // The compact form of a tracker reply: four bytes of address, two of
  // port, both in network order.
  static std::string compact(const endpoint& e) {
    const char bytes[6] = {char(e.ip >> 24), char(e.ip >> 16), char(e.ip >> 8), char(e.ip),
                           char(e.port >> 8), char(e.port)};
    return std::string(bytes, 6);
  }

 private:
  static sockaddr_in to_sockaddr(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
  }
  bool fail(const std::string& what) {
    m_why = what + ": " + std::strerror(errno);
    return false;
  }

  bool add(std::uint32_t ip) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket");
    m_listeners.push_back(fd);
    sockaddr_in a = to_sockaddr(ip, 0);
    socklen_t len = sizeof a;
    // A backlog of 0 holds one connection.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 0) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return fail("listen");
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0) return fail("socket");
    const bool connected = ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // The connection stays queued after its other end is gone.
    ::close(filler);
    if (!connected) return fail("connect");
    // Queued once the listener reads as readable.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return fail("the queued connection does not show");
    m_endpoints.push_back({ip, ntohs(a.sin_port)});
    return true;
  }

  // A connect to the first address must neither go through nor be refused.
  void probe() {
    if (m_endpoints.empty()) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      fail("socket");
      return;
    }
    const sockaddr_in a = to_sockaddr(m_endpoints[0].ip, m_endpoints[0].port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 || errno != EINPROGRESS) {
      m_why = "a connect to a silent address did not wait";
    } else {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 300) != 0) m_why = "a silent address answered a connect";
    }
    ::close(fd);
  }

  std::vector<int> m_listeners;
  std::vector<endpoint> m_endpoints;
  std::string m_why;
};

}  // namespace test_support
