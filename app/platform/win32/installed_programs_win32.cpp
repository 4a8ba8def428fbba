#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/installed_programs.h"

namespace platform {

bool can_open_installed_programs() {
    return true;
}

bool open_installed_programs() {
    // ShellExecute reports success as a value above 32.
    const auto opened = [](const wchar_t* file, const wchar_t* params) {
        const auto rc = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", file, params, nullptr, SW_SHOWNORMAL));
        return rc > 32;
    };
    // Settings › Apps on Windows 10 and later; the Control Panel's list everywhere else.
    return opened(L"ms-settings:appsfeatures", nullptr) || opened(L"control.exe", L"appwiz.cpl");
}

}  // namespace platform
