#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/path_trust.h"
#include "platform/paths.h"
#include "platform/win32/relative_open.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE v = INVALID_HANDLE_VALUE) : h(v) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h(other.h) { other.h = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept {
        std::swap(h, other.h);
        return *this;
    }
    void reset() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    std::string out = path_to_utf8(fs::path(std::wstring(text)));
    LocalFree(text);
    return out;
}

// "DOMAINE\nom" when the account can be looked up, else the SID text.
std::string account_name(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD n = 256, d = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &n, domain, &d, &use)) return sid_text(sid);
    std::wstring full = d ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return path_to_utf8(fs::path(full));
}

std::vector<BYTE> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    std::vector<BYTE> out;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        out.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    }
    CloseHandle(token);
    return out;
}

bool sid_is(PSID sid, const wchar_t* text) {
    PSID wanted = nullptr;
    if (!ConvertStringSidToSidW(text, &wanted)) return false;
    const bool same = EqualSid(sid, wanted);
    LocalFree(wanted);
    return same;
}

// Administrators, SYSTEM, TrustedInstaller, or the user running this program.
bool is_trusted_account(PSID sid, const std::vector<BYTE>& user) {
    return sid_is(sid, L"S-1-5-32-544") || sid_is(sid, L"S-1-5-18") ||
           sid_is(sid, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464") ||
           (!user.empty() && EqualSid(sid, const_cast<BYTE*>(user.data())));
}

// Accounts that stand for the owner (CREATOR OWNER, OWNER RIGHTS).
bool stands_for_owner(PSID sid) {
    return sid_is(sid, L"S-1-3-0") || sid_is(sid, L"S-1-3-4");
}

bool is_deny_type(BYTE type) {
    return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

constexpr DWORD ANY_CHANGE = RIGHT_WRITE_DATA | RIGHT_APPEND_DATA | RIGHT_DELETE_CHILD |
                             RIGHT_DELETE | RIGHT_WRITE_DAC | RIGHT_WRITE_OWNER |
                             RIGHT_GENERIC_WRITE | RIGHT_GENERIC_ALL;

// Owner and access list read from the open handle.
void read_security(HANDLE h, EntryFacts& f, const std::vector<BYTE>& user) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
        f.rights_known = false;
        return;
    }
    std::unique_ptr<void, decltype(&LocalFree)> guard(sd, LocalFree);
    f.owner_trusted = owner && is_trusted_account(owner, user);
    if (!f.owner_trusted) f.owner = owner ? account_name(owner) : "?";
    f.has_dacl = dacl != nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) continue;
        const auto* header = static_cast<ACE_HEADER*>(raw);
        AccessEntry ace;
        ace.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            ace.mask = allowed->Mask;
            ace.trusted_account =
                is_trusted_account(sid, user) || (stands_for_owner(sid) && f.owner_trusted);
            // Names are looked up only where they may end up in the log.
            if (!ace.trusted_account && (ace.mask & ANY_CHANGE) && !ace.inherit_only)
                ace.account = account_name(sid);
        } else {
            ace.kind =
                is_deny_type(header->AceType) ? AccessEntry::Kind::Deny : AccessEntry::Kind::Other;
        }
        f.access.push_back(std::move(ace));
    }
}

// Look: full sharing; Hold: folders held without delete sharing; Read: the last part open for
// reading too; Run: besides, nobody may write the last part.
enum class Purpose { Look, Hold, Read, Run };

// The prefixes of `path` that can be opened, from the drive (or the share) down.
std::vector<fs::path> prefixes(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    std::vector<fs::path> out;
    fs::path walked = absolute.root_path();
    // "\\server\" is no entry of its own: the share "\\server\share" is the first one.
    const bool unc = absolute.root_name().native().rfind(L"\\\\", 0) == 0;
    if (!unc) out.push_back(walked);
    for (const auto& part : absolute.relative_path()) {
        if (part.empty()) continue;
        walked /= part;
        out.push_back(walked);
    }
    return out;
}

// Opens each part without following a link. Except for a mere look, folders are held (traversal
// access, no delete sharing) so that none can be renamed meanwhile; the last part is opened for
// reading when asked.
struct Walk {
    PathFacts facts;
    std::vector<Handle> handles;
};

Walk walk(const fs::path& path, Purpose purpose) {
    Walk w;
    const std::vector<BYTE> user = current_user_sid();
    const std::vector<fs::path> parts = prefixes(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES;
        DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        const bool read_last = last && (purpose == Purpose::Read || purpose == Purpose::Run);
        if (purpose != Purpose::Look) {
            // Sharing is enforced only for opens that ask for data access: a folder opened for
            // its attributes alone can still be renamed. Traversal (or reading, for the last
            // part) is such an access, so without delete sharing the entry is really held.
            share &= ~static_cast<DWORD>(FILE_SHARE_DELETE);
            access |= read_last ? GENERIC_READ : FILE_TRAVERSE;
        }
        if (last && purpose == Purpose::Run) share = FILE_SHARE_READ;
        const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
        Handle h(
            CreateFileW(parts[i].c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
        bool rights_readable = true;
        if (!h.ok() && GetLastError() == ERROR_ACCESS_DENIED) {
            // Still looked at: its existence and kind, without its rights.
            h = Handle(CreateFileW(parts[i].c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, flags, nullptr));
            rights_readable = false;
        }
        if (!h.ok()) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                EntryFacts unknown;
                unknown.path = path_to_utf8(parts[i]);
                unknown.rights_known = false;
                w.facts.chain.push_back(unknown);
            }
            return w;
        }
        EntryFacts f;
        f.path = path_to_utf8(parts[i]);
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h.h, &info)) {
            f.is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            f.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            f.hard_links = info.nNumberOfLinks;
        } else {
            f.rights_known = false;
        }
        if (rights_readable && f.rights_known) {
            read_security(h.h, f, user);
        } else {
            f.rights_known = false;
        }
        const bool stop = f.is_link || (!last && !f.is_directory);
        w.facts.chain.push_back(std::move(f));
        w.handles.push_back(std::move(h));
        if (stop) return w;
    }
    w.facts.complete = !parts.empty();
    return w;
}

bool link_on(const PathFacts& facts) {
    for (const EntryFacts& f : facts.chain)
        if (f.is_link) return true;
    return false;
}

}  // namespace

PathFacts path_facts(const fs::path& path) {
    return walk(path, Purpose::Look).facts;
}

TrustedRead read_trusted_file(const fs::path& file, std::size_t max_bytes, ReadProof proof) {
    TrustedRead r;
    Walk w = walk(file, Purpose::Read);
    const TrustDecision d = decide_path_trust(w.facts.chain, w.facts.complete);
    if (!(proof == ReadProof::NoLink ? d.exists : d.readable)) {
        r.status = d.exists || link_on(w.facts) ? TrustedRead::Status::Refused
                                                : TrustedRead::Status::Absent;
        r.reason = d.reason;
        return r;
    }
    if (w.facts.chain.back().is_directory) {
        r.reason = "pas un fichier : " + path_to_utf8(file);
        return r;
    }
    HANDLE h = w.handles.back().h;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            r.reason = "lecture impossible (erreur " + std::to_string(GetLastError()) + ")";
            return r;
        }
        if (got == 0) break;
        if (r.bytes.size() + got > max_bytes) {
            r.status = TrustedRead::Status::TooLarge;
            r.bytes.clear();
            r.reason = "fichier trop volumineux : " + path_to_utf8(file);
            return r;
        }
        r.bytes.append(buffer, got);
    }
    r.status = TrustedRead::Status::Read;
    return r;
}

namespace {

std::wstring sid_string(const std::vector<BYTE>& sid) {
    LPWSTR text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) return {};
    std::wstring out = text;
    LocalFree(text);
    return out;
}

// A new folder only the user, the system and the administrators may change, nothing inherited.
// Created inside its held parent, so that a junction swapped in above cannot send it elsewhere.
bool create_protected_folder(const fs::path& folder, std::string& error) {
    const Walk parent = walk(folder.parent_path(), Purpose::Hold);
    const TrustDecision d = decide_path_trust(parent.facts.chain, parent.facts.complete);
    if (!d.exists || parent.handles.empty()) {
        error = "dossier parent refusé : " + d.reason;
        return false;
    }
    const std::wstring user = sid_string(current_user_sid());
    if (user.empty()) {
        error = "identité de l’utilisateur introuvable";
        return false;
    }
    const std::wstring sddl =
        L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
        error = "descripteur de sécurité (erreur " + std::to_string(GetLastError()) + ")";
        return false;
    }
    win32::RelativeOpen how;
    how.access = FILE_LIST_DIRECTORY;
    how.create = true;
    how.directory = true;
    how.security = sd;
    DWORD code = ERROR_SUCCESS;
    const bool created =
        win32::open_relative(parent.handles.back().h, folder.filename().wstring(), how, code).ok();
    LocalFree(sd);
    if (created || code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return true;
    error =
        "création impossible : " + path_to_utf8(folder) + " (erreur " + std::to_string(code) + ")";
    return false;
}

bool write_all(HANDLE file, const std::string& content) {
    DWORD written = 0;
    return WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
           written == content.size() && FlushFileBuffers(file);
}

}  // namespace

bool write_into_protected_folder(const fs::path& given, const std::string& name,
                                 const std::string& content, std::string& error) {
    fs::path folder = given.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (!create_protected_folder(folder, error)) return false;
    // Every folder on the way held without delete sharing: none can be renamed or swapped for a
    // junction while the file is written inside the last one.
    Walk w = walk(folder, Purpose::Hold);
    std::string reason;
    if (!folder_fit_for_writing(w.facts, reason)) {
        error = "dossier refusé : " + reason;
        return false;
    }
    const HANDLE dir = w.handles.back().h;
    const fs::path target = folder / path_from_utf8(name);
    const std::wstring temporary =
        path_from_utf8("." + name + "." + std::to_string(GetCurrentProcessId()) + ".tmp").wstring();
    win32::RelativeOpen how;
    how.access = GENERIC_WRITE | DELETE;
    how.share = 0;
    how.create = true;
    DWORD code = ERROR_SUCCESS;
    win32::OwnedHandle file = win32::open_relative(dir, temporary, how, code);
    bool ok = file.ok() && write_all(file.get(), content);
    if (file.ok() && !ok) code = GetLastError();
    ok = ok && win32::rename_into(file.get(), dir, path_from_utf8(name).wstring(), code);
    if (!ok) {
        error = "écriture impossible : " + path_to_utf8(target) + " (erreur " +
                std::to_string(code) + ")";
        if (file.ok()) {
            FILE_DISPOSITION_INFO dispose{TRUE};
            SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
        }
    }
    return ok;
}

struct HeldProgram::Impl {
    std::vector<Handle> handles;
};

HeldProgram::HeldProgram() : impl_(std::make_unique<Impl>()) {}

HeldProgram::~HeldProgram() = default;

std::unique_ptr<HeldProgram> HeldProgram::hold(const fs::path& program, std::string& reason) {
    Walk w = walk(program, Purpose::Run);
    const TrustDecision d = decide_path_trust(w.facts.chain, w.facts.complete);
    if (!d.runnable) {
        reason = d.reason;
        return nullptr;
    }
    if (w.facts.chain.back().is_directory || w.handles.size() < 2) {
        reason = "pas un programme : " + path_to_utf8(program);
        return nullptr;
    }
    std::unique_ptr<HeldProgram> held(new HeldProgram());
    held->path_ = program;
    // Nobody can rename, delete or replace the file or any folder on its path while they are
    // held, so the paths lead to what was checked.
    held->program_ = w.facts.chain.back().path;
    held->working_dir_ = path_from_utf8(w.facts.chain[w.facts.chain.size() - 2].path);
    held->impl_->handles = std::move(w.handles);
    return held;
}

void HeldProgram::release() {
    impl_->handles.clear();
}

}  // namespace platform
