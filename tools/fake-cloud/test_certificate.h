// A key and a self-signed certificate for a TLS server on this computer,
// made fresh by each test: nothing secret is kept in the repository, and no
// system root vouches for it, so only a client told to trust it connects.
#pragma once

#include <filesystem>
#include <string>

namespace qzt::fake {

struct TestCertificate {
  std::string cert_pem;  // valid for 127.0.0.1, ::1 and localhost, from an hour ago for a day
  std::string key_pem;   // its P-256 private key

  // Aborts the test process when OpenSSL cannot make one.
  static TestCertificate make();
};

// A file in the temporary folder holding the certificate, as the CA file
// that a client trusts; removed with the object.
class TrustedCertificateFile {
 public:
  explicit TrustedCertificateFile(const TestCertificate& certificate);
  ~TrustedCertificateFile();
  TrustedCertificateFile(const TrustedCertificateFile&) = delete;
  TrustedCertificateFile& operator=(const TrustedCertificateFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qzt::fake
