/*
 * Makes a throwaway Ed25519 key pair in memory with OpenSSL and signs with it. The constructor
 * generates the pair, the public half leaves as base64 of its DER form, and the private half stays
 * inside. installer_signature() hashes the installer, writes the manifest text, has sign() sign
 * exactly those bytes and appends the result as a last line.
 */
#include "support/signing_key.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace test {

std::string base64(const std::string& bytes) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes:
    // 64 bytes need 4 * 22 + 1 = 89, and the resize below cuts that to 88.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

SigningKey::SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
}

SigningKey::~SigningKey() {
    EVP_PKEY_free(key_);
}

std::string SigningKey::public_base64() const {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key_, &der);
    std::string out =
        base64(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
    OPENSSL_free(der);
    return out;
}

std::string SigningKey::sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    // Ed25519 does its own hashing, so the digest stays null and the message goes in with one
    // call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
}

std::string SigningKey::installer_signature(const std::string& version,
                                            const std::string& installer) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(installer.data(), installer.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string sha;
    for (unsigned int i = 0; i < size; ++i) {
        sha += hex[digest[i] >> 4];
        sha += hex[digest[i] & 15];
    }
    // The signature covers both newlines too; a checker must hash the same bytes.
    const std::string manifest = "version=" + version + "\nsha256=" + sha + "\n";
    return manifest + "signature=" + base64(sign(manifest)) + "\n";
}

}  // namespace test
