#include "internal/auth/device.h"

#include <gtest/gtest.h>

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

TEST(DeviceTest, IMEI) {
  EXPECT_EQ(ComputeAuthIMEI(""), "72FD90F10B08576C931087082CCD0B79");
  EXPECT_EQ(ComputeAuthIMEI("aa:bb:cc:dd:ee:ff"), ComputeAuthIMEI("AA-BB-CC-DD-EE-FF"));
  std::string imei = ComputeAuthIMEI("aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(imei.size(), 32u);
  EXPECT_EQ(imei.find_first_not_of("0123456789ABCDEF"), std::string::npos);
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

TEST(DeviceTest, DetectIsNormalisedOrFallback) {
  std::string mac = detectAuthMACAddress();
  EXPECT_EQ(normalizeMACForIMEI(mac), mac);
  auto list = ListNetworkInterfaces();
  ASSERT_TRUE(list);
  std::string first = firstActiveHardwareMAC(*list);
  EXPECT_EQ(mac, first.empty() ? std::string(kFallbackMACAddress) : first);
}

}  // namespace
}  // namespace quote::auth
