/*
 * Checks how a system name is picked out of os-release text, then that a real query of the running
 * machine leaves no name empty.
 */
#include "shell/uSystemInfo.h"
#include <gtest/gtest.h>

namespace qmt_system_info_test {

namespace {

TEST(SystemInfo, OperatingSystemNameFromOsRelease) {
  // PRETTY_NAME wins over NAME; without it, NAME and VERSION are joined by a space. Comment lines
  // are skipped, quotes and their escapes are removed, and text without a usable key gives an
  // empty name.
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n", "Fedora 39 (Workstation Edition)"},
      {"NAME='Arch Linux'\n", "Arch Linux"},
      {"# PRETTY_NAME=commented\nNAME=x\n", "x"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" name\"", "A \"quoted\" name"},
      {"", ""},
      {"garbage without equals", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OSNameFromOsRelease(c.text), c.name) << c.text;
  TSystemInfo info;
  info.OSName = "stale";
  GetSystemInfo(info);
  EXPECT_FALSE(info.ComputerName.isEmpty());
  EXPECT_FALSE(info.UserName.isEmpty());
  EXPECT_FALSE(info.OSName.isEmpty());
}

}  // namespace

}  // namespace qmt_system_info_test
