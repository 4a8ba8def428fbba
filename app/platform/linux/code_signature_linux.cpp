#include "platform/code_signature.h"

#include "platform/private_download.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<unsigned char>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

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
    std::size_t pad = 0;
    if (b64.back() == '=') ++pad;
    if (b64.size() > 1 && b64[b64.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

PKey load_key(const std::string& text) {
    PKey none(nullptr, EVP_PKEY_free);
    auto der = base64_decode(text);
    if (!der) return none;
    if (der->size() == 32)
        return PKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, der->data(), 32),
                    EVP_PKEY_free);
    const unsigned char* p = der->data();
    PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())), EVP_PKEY_free);
    if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return none;
    return key;
}

std::optional<Bytes> signature_bytes(const std::string& data) {
    if (data.size() == 64) return Bytes(data.begin(), data.end());
    auto decoded = base64_decode(data);
    if (decoded && decoded->size() == 64) return decoded;
    return std::nullopt;
}

std::string hex(const unsigned char* data, unsigned int size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string common_name(X509_NAME* name) {
    char buf[512] = {};
    const int n = name ? X509_NAME_get_text_by_NID(name, NID_commonName, buf, sizeof buf) : -1;
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The whole held file, read through its descriptor: Ed25519 signs the message in one pass.
std::optional<Bytes> read_whole(const HeldFile& file) {
    Bytes content(file.size());
    std::size_t done = 0;
    while (done < content.size()) {
        const std::int64_t n = file.read_at(done, reinterpret_cast<char*>(content.data() + done),
                                            content.size() - done);
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return content;
}

}  // namespace

bool installer_signature_is_embedded() {
    return false;
}

bool publisher_is_configured(const Publisher& publisher) {
    return !publisher.public_key.empty();
}

bool certificate_matches_publisher(const std::string& der_certificate, const Publisher& publisher) {
    const auto* p = reinterpret_cast<const unsigned char*>(der_certificate.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &p, static_cast<long>(der_certificate.size())), X509_free);
    if (!cert) return false;
    for (const EVP_MD* md : {EVP_sha256(), EVP_sha1()}) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (X509_digest(cert.get(), md, digest, &size) != 1) continue;
        for (const auto& t : publisher.thumbprints)
            if (t == hex(digest, size)) return true;
    }
    return !publisher.subject.empty() && !publisher.issuer.empty() &&
           common_name(X509_get_subject_name(cert.get())) == publisher.subject &&
           common_name(X509_get_issuer_name(cert.get())) == publisher.issuer;
}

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
    auto sig = signature_bytes(detached_signature);
    if (!sig) {
        result.error = "Installateur refusé : signature absente ou illisible.";
        return result;
    }
    const std::optional<Bytes> content = read_whole(file);
    if (!content) {
        result.error = "Installateur refusé : lecture du fichier impossible.";
        return result;
    }
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), content->data(),
                               content->size()) == 1;
    if (!ok) {
        result.error = "Installateur refusé : signature invalide.";
        return result;
    }
    result.trusted = true;
    return result;
}

}  // namespace platform
