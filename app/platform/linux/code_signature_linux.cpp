/*
 * Decides whether an installer comes from the configured publisher. The main path takes a detached
 * text, splits it into a signed part and an Ed25519 signature, verifies that signature with the
 * publisher's public key, and only then compares the file's SHA-256 with the one the signed part
 * states. A separate path matches X.509 certificates against the publisher's thumbprints and key
 * pins. Digests are compared as upper-case hex strings on both paths, and OpenSSL objects are held
 * by smart pointers so that early returns release them.
 */
#include "platform/code_signature.h"

#include "platform/private_download.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<unsigned char>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Drops the "-----" marker lines and the blanks, so that a PEM block and bare base64 on one or
// several lines decode alike.
std::string strip_pem(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        std::string line =
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("-----", 0) == 0) continue;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r') out += c;
    }
    return out;
}

std::optional<Bytes> base64_decode(const std::string& text) {
    std::string b64 = strip_pem(text);
    if (b64.empty() || b64.size() % 4 != 0) return std::nullopt;
    Bytes out(b64.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                            static_cast<int>(b64.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: 44
    // characters ending in one "=" give n = 33, and 32 real bytes remain.
    std::size_t pad = 0;
    if (b64.back() == '=') ++pad;
    if (b64.size() > 1 && b64[b64.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Accepts a raw 32-byte Ed25519 key or a DER SubjectPublicKeyInfo. The length tells them apart, as
// the DER form of an Ed25519 key takes 44 bytes. Null on failure.
PKey load_key(const std::string& text) {
    PKey none(nullptr, EVP_PKEY_free);
    auto der = base64_decode(text);
    if (!der) return none;
    if (der->size() == 32)
        return PKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, der->data(), 32),
                    EVP_PKEY_free);
    const unsigned char* p = der->data();
    PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())), EVP_PKEY_free);
    // A DER blob can hold any kind of key; RSA or EC keys are refused here because the signature
    // check is written for Ed25519 alone.
    if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return none;
    return key;
}

// Upper-case without separators. Thumbprints and pins are matched by exact string comparison, so
// the configured ones must have this same form.
std::string hex(const unsigned char* data, unsigned int size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate read_certificate(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return Certificate(der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                       X509_free);
}

// SHA-256 of the certificate's DER SubjectPublicKeyInfo, upper-case hex; empty on failure.
std::string key_pin(X509* cert) {
    // With a null pointer, i2d_X509_PUBKEY allocates the buffer itself, hence the OPENSSL_free
    // once the digest is taken.
    unsigned char* spki = nullptr;
    const int size = cert ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki) : -1;
    if (size <= 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    const bool ok = EVP_Digest(spki, static_cast<std::size_t>(size), digest, &digest_size,
                               EVP_sha256(), nullptr) == 1;
    OPENSSL_free(spki);
    return ok ? hex(digest, digest_size) : std::string();
}

// An empty pin means key_pin failed, and must not match even if the publisher's list held an empty
// entry.
bool pinned(const std::string& pin, const Publisher& publisher) {
    return !pin.empty() && std::find(publisher.key_pins.begin(), publisher.key_pins.end(), pin) !=
                               publisher.key_pins.end();
}

// SHA-256 of the held file, read through its descriptor in chunks; empty on a read failure.
std::string file_sha256(const HeldFile& file) {
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<char> chunk(1 << 16);
    // A read may return less than a full chunk, so the offset advances by what was really read.
    // Reaching the end before size() counts as a failure rather than giving the digest of a
    // shortened file.
    for (std::uint64_t done = 0; done < file.size();) {
        const std::int64_t n = file.read_at(done, chunk.data(), chunk.size());
        if (n <= 0 || EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(n)) != 1)
            return {};
        done += static_cast<std::uint64_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return {};
    return hex(digest, size);
}

// The signature file: the lines "version=…" and "sha256=…" (each once), then
// "signature=<base64>", the Ed25519 signature of every byte before that line.
struct SignedManifest {
    std::string signed_part;
    std::string version;
    std::string sha256;  // upper-case hex
    Bytes signature;
};

std::optional<SignedManifest> parse_manifest(const std::string& text) {
    SignedManifest m;
    bool has_version = false, has_sha = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a newline ends at text.size(); next is then one past the size, which
        // ends the loop and which find_first_not_of accepts.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t next = end + 1;
        if (line.rfind("signature=", 0) == 0) {
            auto sig = base64_decode(line.substr(10));
            // The signature closes the file: nothing but blank space may follow it.
            if (!sig || sig->size() != 64 || text.find_first_not_of(" \t\r\n", next) < text.size())
                return std::nullopt;
            // Taken from the raw text, not from the trimmed lines: the signature covers the bytes
            // as they came, including any '\r' and the newline just before "signature=".
            m.signed_part = text.substr(0, pos);
            m.signature = std::move(*sig);
            if (!has_version || !has_sha) return std::nullopt;
            return m;
        }
        // The two fields may come in either order. Once one is accepted, its repetition falls
        // through to the last branch and rejects the whole text, as does an unknown or empty line.
        if (line.rfind("version=", 0) == 0 && !has_version) {
            m.version = line.substr(8);
            has_version = !m.version.empty();
        } else if (line.rfind("sha256=", 0) == 0 && !has_sha) {
            m.sha256 = line.substr(7);
            // Folded to upper case to compare equal to what hex() produces.
            for (char& c : m.sha256)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            has_sha = m.sha256.size() == 64;
        } else {
            return std::nullopt;
        }
        pos = next;
    }
    // The text ended without a "signature=" line.
    return std::nullopt;
}

}  // namespace

// No version is read from the file itself here; verify_installer_signature reports the one stated
// in the signed text.
std::string executable_version(const std::filesystem::path& /*path*/) {
    return {};
}

bool installer_signature_is_embedded() {
    return false;
}

bool publisher_is_configured(const Publisher& publisher) {
    return !publisher.public_key.empty();
}

// Tries the signer's thumbprint (SHA-256, then SHA-1), the signer's key pin, and last the issuer's
// key pin. A thumbprint changes with each new certificate, while a pin still matches a renewed one
// that keeps its key. An unreadable issuer only loses the last chance.
bool certificate_matches_publisher(const std::string& signer_der, const std::string& issuer_der,
                                   const Publisher& publisher) {
    const Certificate signer = read_certificate(signer_der);
    if (!signer) return false;
    for (const EVP_MD* md : {EVP_sha256(), EVP_sha1()}) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (X509_digest(signer.get(), md, digest, &size) != 1) continue;
        for (const auto& t : publisher.thumbprints)
            if (t == hex(digest, size)) return true;
    }
    if (pinned(key_pin(signer.get()), publisher)) return true;
    const Certificate issuer = read_certificate(issuer_der);
    return issuer && pinned(key_pin(issuer.get()), publisher);
}

// Each failed step returns at once with its own message for the user; trusted and version are set
// only after the last check.
SignatureCheck verify_installer_signature(const HeldFile& file,
                                          const std::string& detached_signature,
                                          const Publisher& publisher) {
    SignatureCheck result;
    const std::string& public_key = publisher.public_key;
    if (public_key.empty()) {
        result.error =
            "Installateur refusé : aucune clé de vérification de signature n’est configurée.";
        return result;
    }
    PKey key = load_key(public_key);
    if (!key) {
        result.error = "Installateur refusé : clé de vérification de signature invalide.";
        return result;
    }
    const std::optional<SignedManifest> manifest = parse_manifest(detached_signature);
    if (!manifest) {
        result.error = "Installateur refusé : signature absente ou illisible.";
        return result;
    }
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const auto* message = reinterpret_cast<const unsigned char*>(manifest->signed_part.data());
    // Ed25519 does its own hashing, so the digest argument must be null and the message has to be
    // passed in a single call.
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), manifest->signature.data(), manifest->signature.size(),
                               message, manifest->signed_part.size()) == 1;
    if (!ok) {
        result.error = "Installateur refusé : signature invalide.";
        return result;
    }
    // Hashed after the signature holds, since the expected digest means nothing until then.
    // Reading through the held file ties the result to that open file rather than to a path.
    const std::string digest = file_sha256(file);
    if (digest.empty()) {
        result.error = "Installateur refusé : lecture du fichier impossible.";
        return result;
    }
    if (digest != manifest->sha256) {
        result.error = "Installateur refusé : le fichier ne correspond pas à sa signature.";
        return result;
    }
    result.version = manifest->version;
    result.trusted = true;
    return result;
}

}  // namespace platform
