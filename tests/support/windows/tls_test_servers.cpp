// The servers of tls_test_servers.hpp in a Windows test program: those of
// the Linux program tls_test_server, named by with_tls_servers in
// TARNIX_TLS_TEST_PORTS ("TRUSTED OTHER"), TARNIX_TLS_TEST_TRUSTED_CA and
// TARNIX_TLS_TEST_OTHER_CA.
#include "support/tls_test_servers.hpp"

#include <sstream>
#include <stdexcept>

#include "platform/environment.hpp"

namespace tarnix::testing {
namespace {

std::string required(const char* name) {
  auto value = platform::environment_variable(name);
  if (!value || value->empty()) {
    throw std::runtime_error(std::string(name) +
                             " is not set: the program runs through with_tls_servers");
  }
  return *value;
}

TlsTestServers from_environment() {
  TlsTestServers servers;
  servers.trusted_authority = required("TARNIX_TLS_TEST_TRUSTED_CA");
  servers.other_authority = required("TARNIX_TLS_TEST_OTHER_CA");
  std::istringstream ports(required("TARNIX_TLS_TEST_PORTS"));
  if (!(ports >> servers.trusted_port >> servers.other_port)) {
    throw std::runtime_error("TARNIX_TLS_TEST_PORTS holds no two ports");
  }
  return servers;
}

}  // namespace

const TlsTestServers& tls_test_servers() {
  static const TlsTestServers servers = from_environment();
  return servers;
}

}  // namespace tarnix::testing
