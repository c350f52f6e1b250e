#pragma once
// Two HTTPS servers on 127.0.0.1 for the tests of what the HTTP client
// trusts. Each has a certificate for the name "localhost" issued by an
// authority of its own; the authorities and certificates are made when the
// servers start. A GET of any path is answered 200 with the server's name,
// "trusted" or "other", as the body.
//
// On Linux they run inside the test program. A Windows test program has no
// TLS server library (under Wine), so it uses those of the Linux program
// tls_test_server, which tests/support/windows/with_tls_servers starts for
// it and names in its environment.

#include <cstdint>
#include <string>

namespace tarnix::testing {

struct TlsTestServers {
  std::string trusted_authority;  // PEM certificate of the first server's authority
  std::string other_authority;    // of the second server's
  uint16_t trusted_port = 0;
  uint16_t other_port = 0;
};

// The servers of this test program, started on the first call and serving
// until it exits. Throws std::runtime_error when they cannot be had.
const TlsTestServers& tls_test_servers();

}  // namespace tarnix::testing
