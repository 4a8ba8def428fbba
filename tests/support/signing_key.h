#pragma once
// A fresh Ed25519 publisher key for tests of signed installers: the public half as the program
// stores it, and signatures made with the private half.
#include <openssl/types.h>

#include <string>

namespace test {

// Standard base64 with padding, no line breaks.
std::string base64(const std::string& bytes);

class SigningKey {
  public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // DER SubjectPublicKeyInfo, base64.
    std::string public_base64() const;
    // The 64-byte signature of `message`.
    std::string sign(const std::string& message) const;
    // The installer's signature file as a publisher makes it: "version=…", "sha256=…" of
    // `installer`, then "signature=" and the base64 signature of the two lines.
    std::string installer_signature(const std::string& version, const std::string& installer) const;

  private:
    EVP_PKEY* key_ = nullptr;
};

}  // namespace test
