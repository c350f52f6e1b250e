/*
 * Checks is_local_host, which sorts host names and addresses into local and public ones, with one
 * table for names and mixed forms and another for the edges of the address ranges.
 */
#include "tools/local_address.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tarnix::tools {
namespace {

TEST(LocalAddress, Hosts) {
  struct Case {
    std::string host;
    bool local;
  };
  // A name without a dot counts as local, as does the empty one. Suffixes count only at the end,
  // so "notlocal.localhost.com" is public.
  const Case cases[] = {
      {"LOCALHOST", true},
      {"api.localhost", true},
      {"nas.local", true},
      {".internal", true},
      {"db.corp.internal", true},
      {"intranet", true},
      {"printer", true},
      {"", true},
      {"[::1]", true},
      {"127.0.0.1", true},
      {"10.1.2.3", true},
      {"192.168.1.1", true},
      {"[fe80::1]", true},
      {"[::ffff:10.0.0.1]", true},
      {"a.example", false},
      {"1.2.3.4x", false},
      {"8.8.8.8", false},
      {"[2001:db8::1]", false},
      {"notlocal.localhost.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_host(c.host), c.local) << c.host;
}

TEST(LocalAddress, PrivateRanges) {
  struct Case {
    std::string address;
    bool is_private;
  };
  const Case cases[] = {
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"172.16.0.0", true},
      {"169.254.1.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"0.1.2.3", false},
      {"224.0.0.1", false},
      {"11.0.0.1", false},
      {"::", true},
      {"::1", true},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"ff02::1", false},
      {"::ffff:192.168.1.1", true},
      {"::ffff:8.8.8.8", false},
      {"::2", false},
      {"::192.168.1.1", false},
  };
  // Written as IP addresses with dots or colons, these go through the
  // address rules of is_local_host.
  for (const Case& c : cases) EXPECT_EQ(is_local_host(c.address), c.is_private) << c.address;
}

}  // namespace
}  // namespace tarnix::tools
