/*
 * Reads environment variables and finds the standard folders, with UTF-8 text on the caller's side
 * and wide text on the Windows side. The home and user data folders come from env, and the two
 * path conversions at the end do the change of encoding. Home, temporary and user data folders
 * each have a fallback when their source gives nothing.
 */
#include "platform/paths.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace platform {

std::optional<std::string> env(const std::string& name) {
    std::wstring wname = path_from_utf8(name).wstring();
    DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::vector<wchar_t> buf(needed);
    // The first call counts the terminating null, this one does not: for the value abc, needed is
    // 4 and got is 3.
    DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), needed);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return path_to_utf8(std::filesystem::path(std::wstring(buf.data(), got)));
}

std::filesystem::path home_dir() {
    if (auto h = env("USERPROFILE"); h && !h->empty()) return path_from_utf8(*h);
    return path_from_utf8("C:\\");
}

std::filesystem::path temp_dir() {
    wchar_t buf[MAX_PATH + 2] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0) return home_dir();
    return std::filesystem::path(std::wstring(buf, n));
}

std::filesystem::path user_data_dir() {
    if (auto d = env("LOCALAPPDATA"); d && !d->empty()) return path_from_utf8(*d);
    return home_dir() / L"AppData" / L"Local";
}

std::filesystem::path executable_dir() {
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(win32::widen(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return win32::narrow(path.native());
}

}  // namespace platform
