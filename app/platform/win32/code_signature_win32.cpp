// windows.h first: the trust headers rely on its types. The chain parameters' later fields carry
// the time limit of the online revocation check.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

#include "platform/code_signature.h"
#include "platform/paths.h"
#include "platform/private_download.h"

namespace platform {

namespace {

std::string hex(const BYTE* data, DWORD size) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string code_text(LONG status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(status));
    return buf;
}

std::string name_of(PCCERT_CONTEXT cert, DWORD flags) {
    wchar_t buf[512] = {};
    const DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buf,
                                       static_cast<DWORD>(std::size(buf)));
    return n > 1 ? path_to_utf8(std::filesystem::path(std::wstring(buf, n - 1))) : std::string();
}

bool matches(PCCERT_CONTEXT cert, const Publisher& publisher) {
    for (const wchar_t* algorithm : {L"SHA256", L"SHA1"}) {
        BYTE digest[64];
        DWORD size = sizeof digest;
        if (!CryptHashCertificate2(algorithm, 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded,
                                   digest, &size))
            continue;
        for (const auto& t : publisher.thumbprints)
            if (t == hex(digest, size)) return true;
    }
    return !publisher.subject.empty() && !publisher.issuer.empty() &&
           name_of(cert, 0) == publisher.subject &&
           name_of(cert, CERT_NAME_ISSUER_FLAG) == publisher.issuer;
}

// Online revocation of the signer's chain within the publisher's time limit. A revoked
// certificate is refused; an answer that cannot be had because the revocation server is out of
// reach is accepted with a note; any other doubt is refused.
SignatureCheck check_revocation(PCCERT_CONTEXT signer, HCERTSTORE extra,
                                const Publisher& publisher) {
    SignatureCheck result;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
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
    SignatureCheck result;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (!cert || !cert->pCert) {
        result.error = "Installateur refusé : signataire introuvable.";
        return result;
    }
    if (!matches(cert->pCert, publisher)) {
        result.error = "Installateur refusé : signé par « " + name_of(cert->pCert, 0) +
                       " », qui n’est pas l’éditeur de Velorin2.";
        return result;
    }
    HCERTSTORE extra = provider->chStores > 0 ? provider->pahStores[0] : nullptr;
    return check_revocation(cert->pCert, extra, publisher);
}

}  // namespace

bool installer_signature_is_embedded() {
    return true;
}

bool publisher_is_configured(const Publisher& publisher) {
    return !publisher.thumbprints.empty() ||
           (!publisher.subject.empty() && !publisher.issuer.empty());
}

bool certificate_matches_publisher(const std::string& der_certificate, const Publisher& publisher) {
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                     reinterpret_cast<const BYTE*>(der_certificate.data()),
                                     static_cast<DWORD>(der_certificate.size()));
    if (!cert) return false;
    const bool ok = matches(cert, publisher);
    CertFreeCertificateContext(cert);
    return ok;
}

SignatureCheck verify_installer_signature(const HeldFile& file,
                                          const std::string& /*detached_signature*/,
                                          const Publisher& publisher) {
    SignatureCheck result;
    if (!publisher_is_configured(publisher)) {
        result.error = "Installateur refusé : aucun éditeur approuvé n’est configuré.";
        return result;
    }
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
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

}  // namespace platform
