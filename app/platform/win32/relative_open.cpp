/*
 * Opens, creates and renames entries by a single name inside a folder already held open, using
 * ntdll's native calls. Both functions refuse names that are not one plain component, hand the
 * folder's handle to the kernel as the root, and translate a failing NTSTATUS into a Win32 error.
 * To rename a file opened with open_relative, include DELETE in the access requested there.
 */
#include "platform/win32/relative_open.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

namespace platform::win32 {

namespace {

// From ntdll's headers, which a plain Win32 build does not include.
constexpr ULONG DISPOSITION_OPEN = 0x00000001;      // FILE_OPEN
constexpr ULONG DISPOSITION_CREATE = 0x00000002;    // FILE_CREATE
constexpr ULONG OPTION_DIRECTORY = 0x00000001;      // FILE_DIRECTORY_FILE
constexpr ULONG OPTION_NON_DIRECTORY = 0x00000040;  // FILE_NON_DIRECTORY_FILE
constexpr ULONG OPTION_SYNCHRONOUS = 0x00000020;    // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG OPTION_REPARSE_POINT = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG CASE_INSENSITIVE = 0x00000040;      // OBJ_CASE_INSENSITIVE

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using SetInformationFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
constexpr ULONG RENAME_INFORMATION_CLASS = 10;  // FileRenameInformation

// ntdll is in every process; its native calls are looked up once, at first use.
template <class Fn>
Fn ntdll_function(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)))
                 : nullptr;
}

// One plain component: anything else could climb out of the folder.
bool plain_name(const std::wstring& name) {
    // A colon could name a drive or an alternate data stream. The size limit comes from the 16-bit
    // byte count in UNICODE_STRING: 32767 characters make 0xfffe bytes and fit, while 32768 would
    // wrap to 0.
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/:") == std::wstring::npos &&
           name.size() * sizeof(wchar_t) <= 0xfffe;
}

}  // namespace

OwnedHandle open_relative(HANDLE folder, const std::wstring& name, const RelativeOpen& how,
                          DWORD& error) {
    static const auto create_file = ntdll_function<NtCreateFileFn>("NtCreateFile");
    static const auto to_error = ntdll_function<StatusToErrorFn>("RtlNtStatusToDosError");
    error = ERROR_SUCCESS;
    if (!create_file || !to_error || !plain_name(name)) {
        // A native call that cannot be found is reported with this same code.
        error = ERROR_INVALID_NAME;
        return {};
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    // Lengths are in bytes and leave out the NUL: "logs" gives 8.
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = folder;
    attributes.ObjectName = &text;
    attributes.Attributes = CASE_INSENSITIVE;
    attributes.SecurityDescriptor = how.create ? how.security : nullptr;
    // Synchronous mode requires the SYNCHRONIZE right, which is why it is added to the caller's
    // access below. The second flag opens a link itself instead of its target.
    ULONG options = OPTION_SYNCHRONOUS | OPTION_REPARSE_POINT;
    // An existing entry is opened whatever its kind, so the caller must check whether it got a
    // file or a folder.
    if (how.create) options |= how.directory ? OPTION_DIRECTORY : OPTION_NON_DIRECTORY;
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    // Creating fails if the name is taken, so an entry put there beforehand is never adopted as
    // the new one.
    const NTSTATUS status = create_file(
        &h, how.access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, how.share,
        how.create ? DISPOSITION_CREATE : DISPOSITION_OPEN, options, nullptr, 0);
    // Error statuses have the top bit set and are therefore negative: 0xC0000034, name not found,
    // becomes Win32 error 2.
    if (status < 0) {
        error = to_error(status);
        return {};
    }
    return OwnedHandle(h);
}

// The native call: SetFileInformationByHandle reads the name as a path of its own (Wine refuses
// one relative to a root folder), the native call takes it relative to `folder` everywhere.
bool rename_into(HANDLE file, HANDLE folder, const std::wstring& name, DWORD& error) {
    static const auto set_information = ntdll_function<SetInformationFn>("NtSetInformationFile");
    static const auto to_error = ntdll_function<StatusToErrorFn>("RtlNtStatusToDosError");
    if (!set_information || !to_error || !plain_name(name)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    // The structure already contains the first character of the name, so this leaves slightly more
    // room than the name needs.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = folder;
    // Counted in bytes; the name is copied without a NUL, so this length alone marks its end.
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = set_information(file, &io, info, static_cast<ULONG>(buffer.size()),
                                            RENAME_INFORMATION_CLASS);
    error = status < 0 ? to_error(status) : ERROR_SUCCESS;
    return status >= 0;
}

}  // namespace platform::win32
