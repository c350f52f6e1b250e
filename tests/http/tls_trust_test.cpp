// Which servers the client trusts, against real TLS servers on 127.0.0.1:
// one whose certificate an authority given to the client issued, one whose
// certificate another authority issued.

#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "http/http_client.hpp"
#include "support/tls_test_servers.hpp"

namespace tarnix::http {
namespace {

using testing::tls_test_servers;

// A GET of https://NAME:PORT/ with NAME pinned to 127.0.0.1.
HttpReply get(HttpClient& client, const std::string& name, uint16_t port) {
  HttpRequest request;
  const std::string where = name + ":" + std::to_string(port);
  request.url = "https://" + where + "/";
  request.pinned_addresses = {where + ":127.0.0.1"};
  return client.send(request);
}

// Refused by the certificate check (whose text is the TLS library's own),
// not for want of a connection.
void expect_refused(const HttpReply& reply) {
  EXPECT_EQ(reply.outcome, HttpOutcome::send_failed);
  EXPECT_EQ(reply.status, 0);
  EXPECT_FALSE(reply.timed_out);
  std::string error = reply.error;
  std::transform(error.begin(), error.end(), error.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_NE(error.find("certificate"), std::string::npos) << reply.error;
  EXPECT_TRUE(reply.body.empty()) << reply.body;
}

TEST(TlsTrust, OnlyServersOfTheGivenAuthorityUnderTheirOwnName) {
  const auto& servers = tls_test_servers();
  HttpClient client(HttpClientOptions{.trusted_certificates = servers.trusted_authority});

  HttpReply trusted = get(client, "localhost", servers.trusted_port);
  ASSERT_EQ(trusted.outcome, HttpOutcome::complete) << trusted.error;
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, "trusted");

  {
    SCOPED_TRACE("a certificate of another authority");
    expect_refused(get(client, "localhost", servers.other_port));
  }
  {
    SCOPED_TRACE("a certificate for another name");
    expect_refused(get(client, "tarnix.invalid", servers.trusted_port));
  }
  // The refusals left the client as it was.
  EXPECT_EQ(get(client, "localhost", servers.trusted_port).body, "trusted");

  // The other server serves too, to a client that trusts its authority.
  HttpClient other(HttpClientOptions{.trusted_certificates = servers.other_authority});
  HttpReply served = get(other, "localhost", servers.other_port);
  ASSERT_EQ(served.outcome, HttpOutcome::complete) << served.error;
  EXPECT_EQ(served.body, "other");
  expect_refused(get(other, "localhost", servers.trusted_port));
}

TEST(TlsTrust, TextThatHoldsNoCertificateTrustsNoServer) {
  const auto& servers = tls_test_servers();
  HttpClient client(HttpClientOptions{.trusted_certificates = "not a certificate"});
  HttpReply reply = get(client, "localhost", servers.trusted_port);
  EXPECT_NE(reply.outcome, HttpOutcome::complete);
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(reply.body.empty()) << reply.body;
}

// The system's own store, which holds neither test authority. Wine's TLS
// accepts any certificate, so this runs on Linux and on a real Windows
// machine only.
TEST(TlsTrust, RealWindowsOnly_TheSystemsStoreKnowsNoTestAuthority) {
  const auto& servers = tls_test_servers();
  HttpClient client;
  expect_refused(get(client, "localhost", servers.trusted_port));
  expect_refused(get(client, "localhost", servers.other_port));
}

}  // namespace
}  // namespace tarnix::http
