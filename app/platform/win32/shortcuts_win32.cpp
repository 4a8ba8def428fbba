/*
 * Reads the targets of the .lnk files lying directly in a list of folders, through the shell's COM
 * objects. The scan enters a COM apartment, checks that shell automation can be created, then
 * loads each shortcut in turn. The apartment must outlive the COM pointers, which are released
 * inside the helpers before the scan returns. A shortcut that can't be read keeps its own error in
 * its entry, while a folder that can't be opened ends the scan.
 */
#include <windows.h>
// COM headers after windows.h, which they need.
#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>
#include <shobjidl.h>

#include <cwctype>
#include <system_error>

#include "platform/shortcuts.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// Spelled out here so that no extra GUID library is needed at link time.
const GUID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIidShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using win32::narrow;

std::string hresult_text(const char* what, HRESULT hr) {
    char buf[16];
    // Ten characters and the terminator, as in 0x80070005, fit the 16-character buffer.
    wsprintfA(buf, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + " " + buf;
}

template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    // For a call that writes a new reference. It does not release a pointer already held, so use
    // it once, while p is null.
    void** out() { return reinterpret_cast<void**>(&p); }
};

class Apartment {
  public:
    Apartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Apartment() {
        // Each successful CoInitializeEx needs its own CoUninitialize, S_FALSE (already
        // initialized) included. RPC_E_CHANGED_MODE is a failure code and took no reference, so it
        // must not be balanced.
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    // A thread already in another apartment can still use COM.
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return hr_; }

  private:
    HRESULT hr_;
};

// "WScript.Shell" answers: the shell's automation is there.
bool shell_automation_available(std::string& error) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"WScript.Shell", &clsid);
    if (FAILED(hr)) {
        error = hresult_text("CLSIDFromProgID(WScript.Shell)", hr);
        return false;
    }
    ComPtr<IUnknown> shell;
    // A registered ProgID does not prove that the object can be created, so one is created and
    // dropped at once.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kIidDispatch,
                          shell.out());
    if (FAILED(hr)) {
        error = hresult_text("CoCreateInstance(WScript.Shell)", hr);
        return false;
    }
    return true;
}

ShortcutEntry read_one(const std::filesystem::path& file) {
    ShortcutEntry entry;
    entry.file = file;
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                  link.out());
    if (FAILED(hr)) {
        entry.error = hresult_text("CoCreateInstance(ShellLink)", hr);
        return entry;
    }
    ComPtr<IPersistFile> persist;
    hr = link.p->QueryInterface(kIidPersistFile, persist.out());
    if (FAILED(hr)) {
        entry.error = hresult_text("QueryInterface(IPersistFile)", hr);
        return entry;
    }
    hr = persist.p->Load(file.wstring().c_str(), STGM_READ);
    if (FAILED(hr)) {
        entry.error = hresult_text("Load", hr);
        return entry;
    }
    std::wstring target(32768, L'\0');
    // SLGP_RAWPATH keeps environment variables unexpanded, so a target may read
    // %windir%\notepad.exe. A shortcut without a file path gives S_FALSE, which is no failure: the
    // zero-filled buffer then yields an empty target and no error.
    hr = link.p->GetPath(target.data(), static_cast<int>(target.size()), nullptr, SLGP_RAWPATH);
    if (FAILED(hr)) {
        entry.error = hresult_text("GetPath", hr);
        return entry;
    }
    target.resize(wcslen(target.c_str()));
    entry.target = narrow(target);
    return entry;
}

// Ignores case, so Tool.LNK matches. A file named just .lnk has no extension for std::filesystem
// and does not match.
bool is_lnk(const std::filesystem::path& p) {
    std::wstring ext = p.extension().wstring();
    for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    return ext == L".lnk";
}

}  // namespace

ShortcutScan scan_shortcut_targets(const std::vector<std::filesystem::path>& folders) {
    ShortcutScan scan;
    Apartment apartment;
    if (!apartment.usable()) {
        scan.error = hresult_text("CoInitializeEx", apartment.result());
        return scan;
    }
    if (!shell_automation_available(scan.error)) return scan;
    scan.available = true;
    for (const auto& folder : folders) {
        std::error_code ec;
        // Empty, missing or non-folder paths are skipped without an error.
        if (folder.empty() || !std::filesystem::is_directory(folder, ec)) continue;
        std::filesystem::directory_iterator it(folder, ec), end;
        // Entries already read from earlier folders stay in the result, though available is false
        // again.
        if (ec) {
            scan.available = false;
            scan.error = ec.message();
            return scan;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            if (is_lnk(it->path())) scan.entries.push_back(read_one(it->path()));
        }
    }
    return scan;
}

}  // namespace platform
