// windows.h first: the trust headers rely on its types. The chain parameters' later fields carry
// the time limit of the online revocation check.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <winver.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "platform/paths.h"
#include "platform/private_download.h"

namespace platform {

namespace {

// Two upper-case digits per byte, high half first: the bytes 0x0A 0xF3 give "0AF3". Pins and
// thumbprints are compared with this text exactly, so the publisher's entries must be upper-case
// and without separators.
std::string hex(const BYTE* data, DWORD size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Always eight hex digits. The cast keeps the bit pattern of a negative status: -2146762487 comes
// out as 800B0109.
std::string code_text(LONG status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(status));
    return buf;
}

// With flags 0 this is the subject's display name. The returned count includes the terminating
// null, so 1 means that no name was found and gives an empty string.
std::string name_of(PCCERT_CONTEXT cert, DWORD flags) {
    wchar_t buf[512] = {};
    const DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buf,
                                       static_cast<DWORD>(std::size(buf)));
    return n > 1 ? path_to_utf8(std::filesystem::path(std::wstring(buf, n - 1))) : std::string();
}

// SHA-256 of the certificate's DER SubjectPublicKeyInfo, upper-case hex; empty on failure.
std::string key_pin(PCCERT_CONTEXT cert) {
    // The key structure is encoded twice: the first call has no buffer and only reports the size
    // needed, the second fills der and sets size to the bytes written. The hash then covers size
    // bytes.
    DWORD size = 0;
    CERT_PUBLIC_KEY_INFO* info = &cert->pCertInfo->SubjectPublicKeyInfo;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, nullptr,
                             &size))
        return {};
    std::vector<BYTE> der(size);
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info, 0, nullptr, der.data(),
                             &size))
        return {};
    BYTE digest[32];
    DWORD digest_size = sizeof digest;
    if (!CryptHashCertificate2(L"SHA256", 0, nullptr, der.data(), size, digest, &digest_size))
        return {};
    return hex(digest, digest_size);
}

// A null certificate or a failed key_pin counts as not pinned; without the emptiness test, a
// failure would match an empty entry in key_pins.
bool pinned(PCCERT_CONTEXT cert, const Publisher& publisher) {
    if (!cert) return false;
    const std::string pin = key_pin(cert);
    return !pin.empty() && std::find(publisher.key_pins.begin(), publisher.key_pins.end(), pin) !=
                               publisher.key_pins.end();
}

// A thumbprint is a hash of the whole certificate and is compared with the signer's alone; a key
// pin may match the signer's key or its issuer's. A pin thus still matches a renewed certificate
// that kept its key, while a thumbprint does not. signer must not be null; issuer may be.
bool matches(PCCERT_CONTEXT signer, PCCERT_CONTEXT issuer, const Publisher& publisher) {
    for (const wchar_t* algorithm : {L"SHA256", L"SHA1"}) {
        // Large enough for either digest: 32 bytes for SHA-256, 20 for SHA-1. If one algorithm
        // fails, the other can still match.
        BYTE digest[64];
        DWORD size = sizeof digest;
        if (!CryptHashCertificate2(algorithm, 0, nullptr, signer->pbCertEncoded,
                                   signer->cbCertEncoded, digest, &size))
            continue;
        for (const auto& t : publisher.thumbprints)
            if (t == hex(digest, size)) return true;
    }
    return pinned(signer, publisher) || pinned(issuer, publisher);
}

// Online revocation of the signer's chain within the publisher's time limit. A revoked
// certificate is refused; an answer that cannot be had because the revocation server is out of
// reach is accepted with a note; any other doubt is refused.
SignatureCheck check_revocation(PCCERT_CONTEXT signer, HCERTSTORE extra,
                                const Publisher& publisher) {
    SignatureCheck result;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // In milliseconds, with a floor of one second: 0.2 s becomes 1000 and 2.5 s becomes 2500. The
    // accumulative flag below makes this limit cover all retrievals for the chain together, not
    // each one.
    para.dwUrlRetrievalTimeout =
        static_cast<DWORD>(std::max(1.0, publisher.revocation_timeout_s) * 1000);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const DWORD flags =
        CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;
    if (!CertGetCertificateChain(nullptr, signer, nullptr, extra, &para, flags, nullptr, &chain)) {
        result.error = "Installateur refusé : chaîne de certificats illisible.";
        return result;
    }
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(chain);
    // The order decides when several bits are set: revoked comes before everything, and offline
    // together with unknown is accepted with the note because offline is tested first.
    if (status & CERT_TRUST_IS_REVOKED) {
        result.error = "Installateur refusé : le certificat de l’éditeur est révoqué.";
    } else if (status & CERT_TRUST_IS_OFFLINE_REVOCATION) {
        result.trusted = true;
        result.note = "révocation non vérifiée, serveur de révocation injoignable";
    } else if (status & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) {
        result.error = "Installateur refusé : révocation du certificat impossible à vérifier.";
    } else {
        result.trusted = true;
    }
    return result;
}

// The signer certificate found by a successful verification, checked against the publisher.
SignatureCheck check_signer(HANDLE state, const Publisher& publisher) {
    // Must run while the WinVerifyTrust state is open: the signer, its certificates and the stores
    // belong to that state, so nothing is freed here and no pointer to them may be kept once it is
    // closed.
    SignatureCheck result;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (!cert || !cert->pCert) {
        result.error = "Installateur refusé : signataire introuvable.";
        return result;
    }
    // The certificate that issued the signer's, as the verified chain has it.
    CRYPT_PROVIDER_CERT* issuer =
        signer->csCertChain > 1 ? WTHelperGetProvCertFromChain(signer, 1) : nullptr;
    if (!matches(cert->pCert, issuer ? issuer->pCert : nullptr, publisher)) {
        result.error = "Installateur refusé : signé par « " + name_of(cert->pCert, 0) +
                       " », qui n’est pas l’éditeur de Velorin2.";
        return result;
    }
    HCERTSTORE extra = provider->chStores > 0 ? provider->pahStores[0] : nullptr;
    return check_revocation(cert->pCert, extra, publisher);
}

// The product version of an executable's version resource: its ProductVersion text (the
// version as the installer names it), else the fixed numbers a.b.c.d; empty when it has none.
std::string product_version(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translations), &length) &&
        length >= sizeof(Translation)) {
        // Only the first language and code page pair is tried. For 0x0409 and 0x04B0 the key is
        // \StringFileInfo\040904b0\ProductVersion, whose 39 characters and null fit in the buffer.
        wchar_t key[64];
        std::swprintf(key, std::size(key), L"\\StringFileInfo\\%04x%04x\\ProductVersion",
                      translations[0].language, translations[0].code_page);
        wchar_t* text = nullptr;
        // text points into data, so it is copied into a string before data is destroyed. Here
        // length counts characters with the null: 1 means an empty text, which falls through to
        // the fixed numbers.
        if (VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&text), &length) && text &&
            length > 1)
            return path_to_utf8(std::filesystem::path(std::wstring(text, wcsnlen(text, length))));
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    return std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwProductVersionLS)) + "." +
           std::to_string(LOWORD(fixed->dwProductVersionLS));
}

}  // namespace

std::string executable_version(const std::filesystem::path& path) {
    return product_version(path.wstring());
}

// Constant here, since the check below reads the signature inside the installer and ignores its
// detached signature argument.
bool installer_signature_is_embedded() {
    return true;
}

bool publisher_is_configured(const Publisher& publisher) {
    return !publisher.thumbprints.empty() || !publisher.key_pins.empty();
}

// Applies only the rules of matches to DER certificates; no signature, chain or revocation is
// checked. An empty or unreadable signer gives false, while an empty or unreadable issuer becomes
// null, so that only the signer can match. Both contexts are owned here and freed after the
// comparison.
bool certificate_matches_publisher(const std::string& signer_der, const std::string& issuer_der,
                                   const Publisher& publisher) {
    const auto context = [](const std::string& der) {
        return der.empty() ? nullptr
                           : CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                          reinterpret_cast<const BYTE*>(der.data()),
                                                          static_cast<DWORD>(der.size()));
    };
    PCCERT_CONTEXT signer = context(signer_der);
    if (!signer) return false;
    PCCERT_CONTEXT issuer = context(issuer_der);
    const bool ok = matches(signer, issuer, publisher);
    if (issuer) CertFreeCertificateContext(issuer);
    CertFreeCertificateContext(signer);
    return ok;
}

// Acceptance takes three steps in this order: WinVerifyTrust accepts the file, check_signer finds
// a certificate of the publisher, and check_revocation does not refuse it. Only then is version
// filled in; a refusal at any step leaves its reason in error.
SignatureCheck verify_installer_signature(const HeldFile& file,
                                          const std::string& /*detached_signature*/,
                                          const Publisher& publisher) {
    SignatureCheck result;
    if (!publisher_is_configured(publisher)) {
        result.error = "Installateur refusé : aucun éditeur approuvé n’est configuré.";
        return result;
    }
    // file_info holds only a pointer into this string, so it must outlive the closing
    // WinVerifyTrust call.
    const std::wstring path = file.path().wstring();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    file_info.pcwszFilePath = path.c_str();
    // The check reads the held handle: the bytes checked are the bytes that will run.
    file_info.hFile = reinterpret_cast<HANDLE>(file.native());

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation is checked afterwards on the signer's chain, with a time limit of its own.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_SAFER_FLAG;

    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    switch (status) {
        case ERROR_SUCCESS:
            result = check_signer(data.hWVTStateData, publisher);
            // The resource lies inside the signed image: the signature vouches for it. The file
            // is held without write sharing, so it is read from the very bytes just checked.
            if (result.trusted) result.version = product_version(path);
            break;
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            result.error = "Installateur refusé : il n’est pas signé.";
            break;
        default:
            result.error = "Installateur refusé : signature non valide ou non approuvée (code 0x" +
                           code_text(status) + ").";
    }
    // Each outcome of the switch reaches this second call, which releases the state that the first
    // one left open in data. It has to come after check_signer, which reads that state.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

}  // namespace platform
