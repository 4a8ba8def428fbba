/*
 * Encrypts and decrypts short secrets with Windows DPAPI, both directions going through one
 * helper. No machine-wide flag is passed, so a blob is tied to the Windows user who made it.
 * Prompts are forbidden: a call that would need one fails and gives nullopt. The path argument is
 * ignored.
 */
#include "platform/data_protection.h"

// wincrypt.h needs the types of windows.h.
#include <windows.h>

#include <wincrypt.h>

namespace platform {

static std::optional<std::string> run_dpapi(const std::string& in, bool protect) {
    DATA_BLOB input{static_cast<DWORD>(in.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
    DATA_BLOB output{0, nullptr};
    BOOL ok = protect ? CryptProtectData(&input, L"Velorin2", nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &output)
                      : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!ok) return std::nullopt;
    std::string result(reinterpret_cast<const char*>(output.pbData), output.cbData);
    // DPAPI allocated this buffer; it is wiped before release so that no decrypted secret stays in
    // freed memory.
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return result;
}

std::optional<std::string> protect_secret(const std::string& plain, const std::filesystem::path&) {
    return run_dpapi(plain, true);
}

std::optional<std::string> unprotect_secret(const std::string& blob, const std::filesystem::path&) {
    return run_dpapi(blob, false);
}

}  // namespace platform
