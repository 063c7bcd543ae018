/*
 * Makes a self-signed P-256 certificate in memory with OpenSSL and hands it and its key out as PEM
 * text; a second class puts the certificate in a temporary file for a client to load. The fields
 * are filled first, then the extensions, and the signature comes last because it covers them all.
 * OpenSSL failures end in die(), so a caller never gets a half-made certificate.
 */
#include "test_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace qzt::fake {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test certificate: %s\n", what);
  std::abort();
}

// The free function is a template argument, so the deleter holds no state and each alias below
// releases its object with the matching OpenSSL call.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

std::string pem_of(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) die("cannot write PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // Copied, because `data` points into the BIO's own memory, which is freed on return.
  return std::string(data, static_cast<size_t>(size));
}

void add_extension(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext() stores a copy, so `ext` is still freed here; -1 appends it after the others.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) die("cannot add an extension");
}

}  // namespace

TestCertificate TestCertificate::make() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Cert cert(X509_new());
  if (!key || !cert) die("cannot make a key");

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) die("no random bytes");
  // The top bit is the sign in DER: a first byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  // From here each step runs only if those before it succeeded, so one check at the end covers
  // them all.
  bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  ok = ok && X509_set_version(cert.get(), X509_VERSION_3) == 1;
  // Offsets in seconds from now; starting an hour back tolerates a client clock that runs somewhat
  // behind.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                        0) == 1;
  ok = ok && X509_set_issuer_name(cert.get(), name) == 1;
  ok = ok && X509_set_pubkey(cert.get(), key.get()) == 1;
  if (!ok) die("cannot fill the certificate");

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Its own root, as `openssl req -x509` makes one.
  add_extension(cert.get(), ctx, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), ctx, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert.get(), ctx, NID_ext_key_usage, "serverAuth");
  // The identifier is a hash of the public key, so the key must already be set.
  add_extension(cert.get(), ctx, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), ctx, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  // X509_sign() returns the signature's size, not 1, so only 0 means failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) die("cannot sign the certificate");

  TestCertificate out;
  out.cert_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  out.key_pem = pem_of([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

TrustedCertificateFile::TrustedCertificateFile(const TestCertificate& certificate) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qzt-ca-XXXXXX").string();
  // mkstemp() creates the file and writes its final name over the X's in `pattern`, which is why
  // path_ is set afterwards.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) die("cannot make the CA file");
  path_ = pattern;
  const std::string& pem = certificate.cert_pem;
  bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  // close() comes first in the condition so that the descriptor is closed even after a short
  // write.
  if (::close(fd) != 0 || !written) die("cannot write the CA file");
}

TrustedCertificateFile::~TrustedCertificateFile() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace qzt::fake
