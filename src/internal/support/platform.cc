/*
 * Lists the host's network interfaces and hands consumed buffer pages back to the system.
 * ListNetworkInterfaces walks the getifaddrs linked list and merges its entries by name into one
 * record per interface. It takes the hardware address from link-layer entries.
 * ReleaseConsumedPages rounds a range inward to whole pages and advises the kernel to drop them.
 */
#include "internal/support/platform.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__linux__)
#include <netpacket/packet.h>
#elif defined(__APPLE__)
#include <net/if_dl.h>
#endif

namespace quote {

Result<std::vector<NetworkInterface>> ListNetworkInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return Error::New(std::string("list network interfaces: ") + std::strerror(errno));
  }
  // The list is freed with freeifaddrs on every return, including when emplace_back throws.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, &freeifaddrs);
  std::vector<NetworkInterface> out;
  // getifaddrs gives one entry per address; an interface is listed once, at its
  // first entry, so the operating system's order is kept.
  auto find = [&](const char* name) -> NetworkInterface& {
    for (auto& it : out) {
      if (it.name == name) return it;
    }
    NetworkInterface& it = out.emplace_back();
    it.name = name;
    return it;
  };
  for (ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    NetworkInterface& it = find(a->ifa_name);
    // Each entry of an interface overwrites these flags, so the last entry's flags are the ones
    // kept.
    it.up = (a->ifa_flags & IFF_UP) != 0;
    it.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    if (a->ifa_addr == nullptr) continue;
#if defined(__linux__)
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // sll_halen is clamped to the 8-byte sll_addr array, so a larger length cannot read past it.
      size_t n = ll->sll_halen <= sizeof(ll->sll_addr) ? ll->sll_halen : sizeof(ll->sll_addr);
      it.hardware_addr.assign(ll->sll_addr, ll->sll_addr + n);
    }
#elif defined(__APPLE__)
    if (a->ifa_addr->sa_family == AF_LINK) {
      const auto* dl = reinterpret_cast<const sockaddr_dl*>(a->ifa_addr);
      const auto* p = reinterpret_cast<const uint8_t*>(LLADDR(dl));
      it.hardware_addr.assign(p, p + dl->sdl_alen);
    }
#endif
  }
  return out;
}

void ReleaseConsumedPages(const void* p, size_t n) {
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (p == nullptr || page == 0) return;
  const auto start = reinterpret_cast<uintptr_t>(p);
  // The start is rounded up and the end rounded down, so partial pages stay untouched. With
  // 4096-byte pages, p = 0x1010 and n = 0x3000 give first = 0x2000 and end = 0x4000: two pages are
  // released.
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + n) & ~(page - 1);
  if (end <= first) return;
  // Advice only: a refusal leaves the pages resident, which is harmless.
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace quote
