#include "internal/auth/device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace quote::auth {
namespace {

TEST(DeviceTest, NormalizeMAC) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"aa:bb:cc:dd:ee:ff", "AA-BB-CC-DD-EE-FF"},
      {" AABBCCDDEEFF ", "AA-BB-CC-DD-EE-FF"},
      {"aa.bb.cc.dd.ee.ff", "AA-BB-CC-DD-EE-FF"},
      {"aa:bb:cc", "AA-BB-CC"},
      {"g1:22", "G1-22"},
      {"00:00:00:00:00:00:00:e0", "00-00-00-00-00-00-00-E0"},
      {"", "00-00-00-00-00-00"},
      {" \t ", "00-00-00-00-00-00"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeMACForIMEI(c.in), c.want) << c.in;
}

// Upper-case hex MD5 of the normalised MAC followed by thirty '0', the
// digests worked out apart from this code (md5sum of the 47-byte texts).
TEST(DeviceTest, IMEI) {
  struct Case {
    const char* mac;
    const char* want;
  };
  const Case cases[] = {
      {"", "72FD90F10B08576C931087082CCD0B79"},  // 00-00-00-00-00-00
      {" \t ", "72FD90F10B08576C931087082CCD0B79"},
      {"aa:bb:cc:dd:ee:ff", "6576F7FBC367D7A944D474074D276A2D"},  // AA-BB-CC-DD-EE-FF
      {"AA-BB-CC-DD-EE-FF", "6576F7FBC367D7A944D474074D276A2D"},
      {" AABBCCDDEEFF ", "6576F7FBC367D7A944D474074D276A2D"},
      {"aa:bb:cc", "0609E1909B66B885A6DB517C8DE35D4F"},                 // AA-BB-CC
      {"g1:22", "DEC382B0B70FF7CECCB10C4969EC6A5A"},                    // G1-22
      {"00:00:00:00:00:00:00:e0", "98B789604A68EC98F3ADBF1DD7C0D7B6"},  // 00-00-00-00-00-00-00-E0
      {"3C-9B-D7-E0-6A-18", "AC6F02C5CA21FB0F1B72FD4A71D64B3E"},        // the fallback MAC
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeAuthIMEI(c.mac), c.want) << c.mac;
}

TEST(DeviceTest, MACTextIsUpperCasedWithUnicodeMapping) {
  // Not 12 hex digits: the text itself, upper-cased beyond ASCII.
  EXPECT_EQ(normalizeMACForIMEI("\u00E4:1"), "\u00C4-1");
  EXPECT_EQ(normalizeMACForIMEI("\u017F:g1"), "S-G1");
  EXPECT_EQ(ComputeAuthIMEI("\u00E4:1"), "F8E3D170454004357D5F077529E0ECFC");  // MD5 of the UTF-8 of "\u00C4-1" and 30 '0'
}

NetworkInterface iface(std::string name, bool up, bool loopback, std::vector<uint8_t> hw) {
  NetworkInterface i;
  i.name = std::move(name);
  i.up = up;
  i.loopback = loopback;
  i.hardware_addr = std::move(hw);
  return i;
}

TEST(DeviceTest, FirstActiveHardwareMAC) {
  std::vector<NetworkInterface> only_lo = {iface("lo", true, true, {0, 0, 0, 0, 0, 0})};
  EXPECT_EQ(firstActiveHardwareMAC(only_lo), "");

  std::vector<NetworkInterface> list = {
      iface("lo", true, true, {0, 0, 0, 0, 0, 0}),
      iface("down0", false, false, {1, 2, 3, 4, 5, 6}),
      iface("tun0", true, false, {}),
      iface("eth1", true, false, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}),
      iface("eth0", true, false, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}),
  };
  EXPECT_EQ(firstActiveHardwareMAC(list), "DE-AD-BE-EF-00-01");
}

// The host's own interfaces, read here without the code under test: the
// first one that is up, not loopback and has a hardware address, written as
// upper-case hex pairs joined by '-'; the fallback MAC when there is none.
TEST(DeviceTest, DetectIsTheFirstUsableInterfaceOrTheFallback) {
  auto list = ListNetworkInterfaces();
  ASSERT_TRUE(list);
  std::string want(kFallbackMACAddress);
  for (const NetworkInterface& i : *list) {
    if (!i.up || i.loopback || i.hardware_addr.empty()) continue;
    want.clear();
    for (uint8_t b : i.hardware_addr) {
      char pair[4];
      std::snprintf(pair, sizeof pair, "%02X", b);
      want += (want.empty() ? "" : "-") + std::string(pair);
    }
    break;
  }
  EXPECT_EQ(detectAuthMACAddress(), want);
}

}  // namespace
}  // namespace quote::auth
