/*
 * Prepares a private folder for a download and holds the downloaded file from its creation to its
 * launch. The folder functions build an access list from the current user's SID and apply it to a
 * new or an existing folder. A HeldFile then goes through create, write and seal before launch,
 * and discard deletes it. Its single handle carries the state: unshared while writing, read-only
 * after seal, closed by discard or the destructor.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>

#include "platform/paths.h"
#include "platform/private_download.h"
#include "platform/private_download_os.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// With code 5, "suppression" becomes "suppression (erreur 5)". When no code is given, the thread's
// last error is taken at the time of the call.
std::string error_text(const std::string& what, DWORD code = GetLastError()) {
    return what + " (erreur " + std::to_string(code) + ")";
}

// The current user's SID in its text form ("S-1-5-21-…"); empty on failure.
std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This first call is expected to fail: it only reports the size needed. The SID found later
    // points into the buffer, so it is turned into text while the buffer lives.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buffer(new BYTE[size ? size : 1]);
    std::wstring text;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        LPWSTR sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// Owner: the user; access: the user, the system and the administrators (an elevated installer
// may run under an administrator's account); nothing inherited from the parent.
std::wstring private_sddl() {
    const std::wstring user = current_user_sid();
    if (user.empty()) return {};
    // P blocks entries inherited from the parent, OICI hands each entry down to files and
    // subfolders, and FA is full access. SY is the system and BA the administrators group.
    return L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

// The attributes are those of the link itself, not of its target. A path that cannot be queried
// counts as no link.
bool is_reparse_point(const fs::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// `dir` exists as a real folder with the private access list (created so, or given it again).
bool make_private_with(const fs::path& dir, const std::wstring& sddl, std::string& error) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
        error = error_text("descripteur de sécurité");
        return false;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    bool ok = CreateDirectoryW(dir.c_str(), &sa) != 0;
    if (!ok && GetLastError() == ERROR_ALREADY_EXISTS) {
        if (is_reparse_point(dir)) {
            error = "dossier " + path_to_utf8(dir) + " : lien refusé";
        } else {
            // The list points into sd, which is therefore freed only at the end.
            BOOL present = FALSE, defaulted = FALSE;
            PACL dacl = nullptr;
            GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
            // The protected flag has to be given here, since the bare list does not carry the P of
            // the descriptor; without it the parent's entries would be inherited again.
            const DWORD rc = SetNamedSecurityInfoW(
                const_cast<LPWSTR>(dir.c_str()), SE_FILE_OBJECT,
                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                dacl, nullptr);
            ok = rc == ERROR_SUCCESS;
            if (!ok) error = error_text("dossier " + path_to_utf8(dir), rc);
        }
    } else if (!ok) {
        error = error_text("dossier " + path_to_utf8(dir));
    }
    LocalFree(sd);
    return ok;
}

fs::path local_app_data() {
    PWSTR folder = nullptr;
    fs::path out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        out = fs::path(folder);
    // The buffer is to be released even when the lookup fails, and a null pointer is accepted.
    CoTaskMemFree(folder);
    if (out.empty()) {
        if (auto v = env("LOCALAPPDATA"); v && !v->empty()) out = path_from_utf8(*v);
    }
    return out;
}

}  // namespace

struct HeldFile::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    void close() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

namespace private_download_os {

// Only names the folder, without creating it. An empty path means failure, with the reason in
// error.
fs::path application_folder(std::string& error) {
    const fs::path app_data = local_app_data();
    if (app_data.empty()) {
        error = "dossier local de l’application introuvable";
        return {};
    }
    return app_data / L"Velorin2";
}

// Call this before make_private, which does not itself test for an empty descriptor text.
bool privacy_ready(std::string& error) {
    if (!private_sddl().empty()) return true;
    error = error_text("identité de l’utilisateur");
    return false;
}

bool make_private(const fs::path& dir, std::string& error) {
    return make_private_with(dir, private_sddl(), error);
}

}  // namespace private_download_os

HeldFile::HeldFile() : impl_(std::make_unique<Impl>()) {}

// Closes the handle but leaves the file on disk; only discard removes it.
HeldFile::~HeldFile() {
    impl_->close();
}

bool HeldFile::create(const fs::path& path, std::string& error) {
    // A handle left from an earlier create shares nothing and would block the deletion below if
    // the path is the same.
    impl_->close();
    path_ = path;
    // DeleteFileW removes a link itself, never its target.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = error_text("suppression de " + path_to_utf8(path));
        return false;
    }
    // CREATE_NEW fails on anything already there, a link included; no sharing while it is written.
    impl_->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl_->handle == INVALID_HANDLE_VALUE) {
        error = error_text("écriture impossible : " + path_to_utf8(path));
        return false;
    }
    return true;
}

// Writes at most 1 MiB per call: 2.5 MiB goes out as 1, 1 and 0.5. Zero bytes written counts as a
// failure, as the loop would otherwise never end. After a failure, the part already written stays
// in the file.
bool HeldFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(impl_->handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool HeldFile::seal(std::string& error) {
    // A process cannot start from a file that somebody holds open for writing, so the writing
    // handle goes; the reading one that replaces it lets others read (the process start does)
    // but neither write, rename nor delete. What runs is what is checked through it.
    impl_->close();
    impl_->handle = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (impl_->handle == INVALID_HANDLE_VALUE) {
        error = error_text("installateur " + path_to_utf8(path_));
        return false;
    }
    // The flag above opens a link as itself, so its reparse attribute shows here; otherwise the
    // target's attributes would be read and the link would pass.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(impl_->handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        impl_->close();
        error = "installateur " + path_to_utf8(path_) + " : remplacé pendant le téléchargement";
        return false;
    }
    return true;
}

// Returns the bytes read, 0 at the end of the file and -1 on error. One call reads at most 1 GiB,
// so the result may be less than size. The handle is synchronous, so this also moves the position
// that write continues from.
std::int64_t HeldFile::read_at(std::uint64_t offset, char* data, std::size_t size) const {
    OVERLAPPED at{};
    // The offset is split in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(impl_->handle, data, want, &got, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

// A failed query also gives 0, the same as an empty file.
std::uint64_t HeldFile::size() const {
    LARGE_INTEGER n{};
    return GetFileSizeEx(impl_->handle, &n) ? static_cast<std::uint64_t>(n.QuadPart) : 0;
}

// The handle stays owned by this object and is no longer valid after seal, discard or a new
// create.
std::intptr_t HeldFile::native() const {
    return reinterpret_cast<std::intptr_t>(impl_->handle);
}

// The start goes by path, so call it after seal and while the handle is still held: that handle
// keeps the path on the checked file.
LaunchResult HeldFile::launch(const std::vector<std::string>& args,
                              const fs::path& working_dir) const {
    return launch_detached(path_to_utf8(path_), args, working_dir);
}

void HeldFile::discard() {
    // Closed first, because our own handle does not share deletion and would make it fail.
    impl_->close();
    if (!path_.empty()) DeleteFileW(path_.c_str());
}

}  // namespace platform
