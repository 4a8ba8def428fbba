/*
 * Registers, removes and reads the program's command in the current user's Run key, which Windows
 * runs at login, and finds the path of the running executable. The writer stores the path in
 * quotes, and the reader returns the stored text as it is, quotes included. Errors come back as
 * text, with an empty string for success.
 */
#include "platform/startup_registration.h"

#include <windows.h>

#include <vector>

#include "platform/paths.h"
#include "platform/win32/wide_text.h"

namespace platform {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"Velorin2";

std::string error_text(LONG code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : L"";
    // FormatMessageW allocated the buffer with LocalAlloc, so it is freed here, after the copy.
    // System messages end in a line break, which the loop below trims.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text.empty() ? "erreur " + std::to_string(code) : win32::narrow(text);
}

}  // namespace

std::filesystem::path current_executable() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the path was cut, so the buffer doubles, from
        // 260 to 520 and so on, until the path fits with its terminator.
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string set_run_at_login(bool enabled, const std::filesystem::path& executable) {
    HKEY key = nullptr;
    // A fresh profile may lack the Run key: registering creates it, and without it there is
    // nothing to remove.
    LONG rc = enabled ? RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE,
                                        nullptr, &key, nullptr)
                      : RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key);
    if (!enabled && rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return error_text(rc);
    if (enabled) {
        // Quoted, so a path with spaces can never be read as another program plus arguments.
        std::wstring data = L"\"" + executable.wstring() + L"\"";
        // The size is in bytes and counts the terminator: C:\a.exe with its quotes is 10
        // characters, so 22 bytes.
        rc = RegSetValueExW(key, VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
        rc = RegDeleteValueW(key, VALUE_NAME);
        // A value that is already absent counts as removed, so turning it off twice succeeds.
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string() : error_text(rc);
}

std::optional<std::string> run_at_login_command() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::string> result;
    // The first query passes no buffer and only fetches the type and size.
    if (RegQueryValueExW(key, VALUE_NAME, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The extra zero ends the text even if the value was stored without a terminator. For 22
        // bytes this makes 12 characters, cut to 10 below.
        std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, VALUE_NAME, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
            data.resize(wcsnlen(data.c_str(), data.size()));
            result = win32::narrow(data);
        }
    }
    RegCloseKey(key);
    return result;
}

}  // namespace platform
