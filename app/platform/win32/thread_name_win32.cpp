#include "platform/thread_name.h"

#include <windows.h>

namespace platform {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription exists from Windows 10 1607 on: looked up at run time so the program
// still starts on older systems.
SetThreadDescriptionFn set_thread_description() {
    static const SetThreadDescriptionFn fn = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel) return SetThreadDescriptionFn(nullptr);
        return reinterpret_cast<SetThreadDescriptionFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    }();
    return fn;
}

}  // namespace

void set_current_thread_name(const std::string& name) {
    SetThreadDescriptionFn fn = set_thread_description();
    if (!fn || name.empty()) return;
    int count = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (count <= 0) return;
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), count);
    fn(GetCurrentThread(), wide.c_str());
}

}  // namespace platform
