#include "platform/code_signature.h"

// windows.h first: the trust headers rely on its types.
#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <string>

namespace platform {

bool installer_signature_is_embedded() {
    return true;
}

SignatureCheck verify_installer_signature(const std::filesystem::path& file,
                                          const std::string& /*detached_signature*/,
                                          const std::string& /*public_key*/) {
    SignatureCheck result;
    std::wstring path = file.wstring();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    file_info.pcwszFilePath = path.c_str();

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_SAFER_FLAG;

    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    switch (status) {
        case ERROR_SUCCESS:
            result.trusted = true;
            break;
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            result.error = "Installateur refusé : il n’est pas signé.";
            break;
        default:
            result.error =
                "Installateur refusé : signature non valide ou non approuvée (code 0x" +
                [&] {
                    char buf[16];
                    snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(status));
                    return std::string(buf);
                }() +
                ").";
    }
    return result;
}

}  // namespace platform
