// The servers of tls_test_servers.hpp on Linux: certificates made with
// OpenSSL, served by httplib's TLS server.
#include "support/tls_test_servers.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/loopback_server.hpp"

namespace tarnix::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

Key new_key() {
  Key key(EVP_RSA_gen(2048), EVP_PKEY_free);
  check(key != nullptr, "EVP_RSA_gen");
  return key;
}

// The context gives OpenSSL both certificates, because values such as "hash" and "keyid:always"
// are computed from them. The subject's public key must therefore be set before this is called.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, value);
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed in either case, and before the check that may
  // throw.
  X509_EXTENSION_free(extension);
  check(added, "X509_add_ext");
}

// An authority's certificate (no issuer: signed with its own key) or a
// server's certificate for "localhost" issued by `issuer`.
Certificate new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                            EVP_PKEY* issuer_key) {
  Certificate certificate(X509_new(), X509_free);
  check(certificate != nullptr, "X509_new");
  X509* c = certificate.get();
  uint64_t serial = 0;
  check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "RAND_bytes");
  // Versions count from zero, so 2 means X.509 v3, which extensions require. The shift keeps the
  // serial below 2^63, so it encodes as a positive number in at most eight bytes. Validity starts
  // an hour back, which tolerates a clock slightly behind, and ends in seven days.
  check(X509_set_version(c, 2) == 1 &&
            ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), serial >> 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(c), 7 * 24 * 3600) != nullptr &&
            X509_set_pubkey(c, key) == 1,
        "the certificate's fields");
  X509_NAME* name = X509_get_subject_name(c);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "the certificate's name");
  X509* signer = issuer != nullptr ? issuer : c;
  // For an authority the signer is the certificate itself, so its subject name has to be filled in
  // before it is copied here as the issuer.
  check(X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1, "the issuer's name");
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the issuer's subject key identifier and fails if there is none, which is why an
    // authority gets its own "hash" extension above.
    add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    add_extension(c, signer, NID_subject_alt_name, "DNS:localhost");
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's length, hence the test for more than zero.
  check(X509_sign(c, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return certificate;
}

std::string pem(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  check(out != nullptr && PEM_write_bio_X509(out.get(), certificate) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  // The bytes belong to the BIO and have no closing NUL, so they are copied by length while it is
  // still alive.
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// One authority and a server whose certificate it issued.
class Server {
 public:
  // The initialisers use earlier members: the authority signs the server's certificate, and the
  // TLS server takes that certificate and its key. They run in the order of declaration below, so
  // reordering the fields would read unbuilt ones.
  explicit Server(const std::string& name)
      : authority_key_(new_key()),
        authority_(new_certificate(authority_key_.get(), "Tarnix test authority " + name, nullptr,
                                   nullptr)),
        key_(new_key()),
        certificate_(
            new_certificate(key_.get(), "localhost", authority_.get(), authority_key_.get())),
        server_(certificate_.get(), key_.get()) {
    check(server_.is_valid(), "the TLS server");
    // The route is registered before the serving thread starts, and the handler keeps its own copy
    // of the name because it outlives the constructor's parameter.
    server_.Get(".*", [name](const httplib::Request&, httplib::Response& res) {
      res.set_content(name, "text/plain");
    });
    port_ = tarnix::testing::serve_on_loopback(server_, thread_);
  }
  ~Server() {
    // Stopping makes the thread's listen call return, so the join can finish. The join must come
    // before the members are destroyed: the thread uses server_ by reference, and destroying a
    // joinable std::thread ends the program.
    server_.stop();
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string authority() const { return pem(authority_.get()); }
  uint16_t port() const { return static_cast<uint16_t>(port_); }

 private:
  Key authority_key_;
  Certificate authority_;
  Key key_;
  Certificate certificate_;
  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
};

// The two servers come first because the last field reads their certificates and ports. If the
// second fails to start, the first is destroyed and so stopped.
struct Running {
  Server trusted{"trusted"};
  Server other{"other"};
  TlsTestServers servers{trusted.authority(), other.authority(), trusted.port(), other.port()};
};

}  // namespace

// The static is built once, even with concurrent callers. If building it throws, the next call
// tries again.
const TlsTestServers& tls_test_servers() {
  // Ended at exit, before OpenSSL's own clean-up (registered earlier, when
  // it was first used).
  static const Running running;
  return running.servers;
}

}  // namespace tarnix::testing
