#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/path_trust.h"
#include "platform/paths.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Rights that let their holder change what the entry holds or who may change it.
constexpr DWORD WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                               WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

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

// Accounts that stand for the owner (CREATOR OWNER, OWNER RIGHTS): the owner was checked already.
bool stands_for_owner(PSID sid) {
    return sid_is(sid, L"S-1-3-0") || sid_is(sid, L"S-1-3-4");
}

PathTrust no_link_on_the_way(const fs::path& absolute, bool missing_ok = false) {
    PathTrust result;
    fs::path walked = absolute.root_path();
    for (const auto& part : absolute.relative_path()) {
        walked /= part;
        const DWORD attrs = GetFileAttributesW(walked.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            result.trusted = missing_ok;
            if (!missing_ok) result.reason = "absent : " + path_to_utf8(walked);
            return result;
        }
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
            result.reason = "lien ou jonction sur le chemin : " + path_to_utf8(walked);
            return result;
        }
    }
    result.trusted = true;
    return result;
}

}  // namespace

PathTrust check_no_link_on_path(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return no_link_on_the_way(ec ? path : absolute, true);
}

PathTrust check_path_trust(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    PathTrust result = no_link_on_the_way(ec ? path : absolute);
    if (!result.trusted) return result;
    result.trusted = false;

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) {
        result.reason = "droits illisibles (erreur " + std::to_string(rc) + ")";
        return result;
    }
    std::unique_ptr<void, decltype(&LocalFree)> guard(sd, LocalFree);
    const std::vector<BYTE> user = current_user_sid();
    if (!owner || !is_trusted_account(owner, user)) {
        result.reason = "propriétaire non approuvé (" + (owner ? account_name(owner) : "?") + ")";
        return result;
    }
    if (!dacl) {
        result.reason = "aucune liste d’accès : modifiable par tous";
        return result;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) continue;
        const auto* header = static_cast<ACE_HEADER*>(raw);
        // Inherit-only entries apply to what is created below, not to this entry.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if (!(ace->Mask & WRITE_RIGHTS) || is_trusted_account(sid, user) || stands_for_owner(sid))
            continue;
        result.reason = "modifiable par " + account_name(sid);
        return result;
    }
    result.trusted = true;
    return result;
}

}  // namespace platform
