#pragma once
// A LAN that exists only for one test: a thread enters a network namespace of
// its own, where a virtual Ethernet link 10.213.0.1/24 makes 10.213.0.2 a
// local peer. Nobody answers there; what is sent is only counted, so a test
// can tell "nothing was sent" without any real network. Needs root.
// run_with_listener puts a scripted peer at 10.213.0.2 instead.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/net/endpoint.h"

namespace private_lan {

inline constexpr const char* link_name = "tlan0";

// The peer on the private LAN, port 80 (origin "http://10.213.0.2").
inline desktop::Endpoint peer() {
  desktop::Endpoint endpoint;
  endpoint.address = "10.213.0.2";
  endpoint.port = 80;
  return endpoint;
}

// Packets the LAN link has sent; call from inside the namespace.
inline std::uint64_t packets_sent() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  std::uint64_t sent = 0;
  for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_PACKET || e->ifa_data == nullptr) continue;
    if (std::strcmp(e->ifa_name, link_name) == 0) sent = static_cast<const rtnl_link_stats*>(e->ifa_data)->tx_packets;
  }
  freeifaddrs(list);
  return sent;
}

// Runs body on a thread inside the private LAN; false (body not run) when the
// namespace could not be made, e.g. without root. The namespace and its link
// vanish when the thread ends.
inline bool run(const std::function<void()>& body) {
  bool ran = false;
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    // Children started from this thread share its namespace. IPv6 stays off so
    // that no router solicitation or MLD report lands in the sent counter.
    const int made = std::system(
        "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 && ip link add tlan0 type veth peer name tlan0p && ip addr add 10.213.0.1/24 dev tlan0 "
        "&& ip link set tlan0p up && ip link set tlan0 up");
    if (made != 0) return;
    ran = true;
    body();
  });
  worker.join();
  return ran;
}

// The private LAN with somebody at the far end: a second namespace takes the
// link's other end and 10.213.0.2 with it, and a TCP socket listens there on
// `port`. `body` runs in the private LAN with that listener and accepts on it
// as it likes, from any thread (a socket keeps the namespace it was made in).
// False (body not run) when a namespace or the listener could not be made.
inline bool run_with_listener(std::uint16_t port, const std::function<void(int listener)>& body) {
  std::mutex mutex;
  std::condition_variable changed;
  pid_t peer_thread = 0;  // the thread that holds the peer's namespace
  bool link_moved = false;
  int listener = -1;
  bool failed = false;  // by either side: the other gives up
  bool body_done = false;
  auto await = [&](const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    changed.wait(lock, done);
  };
  auto tell = [&](const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  };

  std::thread peer([&] {
    if (unshare(CLONE_NEWNET) != 0) return tell([&] { failed = true; });
    tell([&] { peer_thread = gettid(); });
    await([&] { return link_moved || failed; });
    if (failed) return;
    int fd = -1;
    if (std::system("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 "
                    "&& ip addr add 10.213.0.2/24 dev tlan0p && ip link set tlan0p up") == 0) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(0x0ad50002u);  // 10.213.0.2
      if (fd >= 0 && (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                      listen(fd, 4) != 0)) {
        close(fd);
        fd = -1;
      }
    }
    tell([&] {
      listener = fd;
      failed = fd < 0;
    });
    // The namespace lives as long as this thread, so the link does too.
    await([&] { return body_done || failed; });
    if (fd >= 0) close(fd);
  });

  bool body_ran = false;
  run([&] {
    await([&] { return peer_thread != 0 || failed; });
    if (failed) return;
    const std::string move = "ip link set tlan0p netns " + std::to_string(peer_thread);
    const bool moved = std::system(move.c_str()) == 0;
    tell([&] { (moved ? link_moved : failed) = true; });
    if (!moved) return;
    await([&] { return listener >= 0 || failed; });
    if (failed) return;
    body_ran = true;
    body(listener);
  });
  tell([&] {
    body_done = true;
    if (peer_thread == 0 || !link_moved) failed = true;
  });
  peer.join();
  return body_ran;
}

}  // namespace private_lan
