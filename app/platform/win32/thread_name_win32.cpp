/*
 * Sets and reads the current thread's name through kernel32 functions looked up at run time. Each
 * lookup is done once and its result kept, null included. Where a function is absent, setting does
 * nothing and reading gives an empty string.
 */
#include "platform/thread_name.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Fn>
Fn kernel_function(const char* name) {
    // The handle adds no reference to the module, so there is nothing to free.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// SetThreadDescription exists from Windows 10 1607 on: looked up at run time so the program
// still starts on older systems.
SetThreadDescriptionFn set_thread_description() {
    static const auto fn = kernel_function<SetThreadDescriptionFn>("SetThreadDescription");
    return fn;
}

}  // namespace

void set_current_thread_name(const std::string& name) {
    SetThreadDescriptionFn fn = set_thread_description();
    // An empty name leaves the present one in place.
    if (!fn || name.empty()) return;
    const std::wstring wide = win32::widen(name);
    if (wide.empty()) return;
    fn(GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
    static const auto get = kernel_function<GetThreadDescriptionFn>("GetThreadDescription");
    PWSTR wide = nullptr;
    if (!get || FAILED(get(GetCurrentThread(), &wide)) || !wide) return {};
    std::string out = win32::narrow(wide);
    // GetThreadDescription allocates the string for the caller, who must release it with LocalFree
    // after copying.
    LocalFree(wide);
    return out;
}

}  // namespace platform
