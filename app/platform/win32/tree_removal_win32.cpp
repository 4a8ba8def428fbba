#include <windows.h>

#include <vector>

#include "platform/paths.h"
#include "platform/tree_removal.h"
#include "platform/tree_removal_os.h"
#include "platform/win32/relative_open.h"

namespace platform {

namespace fs = std::filesystem;

using win32::OwnedHandle;

namespace {

// A folder is held with list and delete access and without delete sharing: sharing is enforced
// only for opens that ask for data or delete access, and this one does, so nobody can rename,
// delete or replace it until it is let go.
constexpr DWORD FOLDER_ACCESS =
    FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr DWORD ENTRY_ACCESS = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
// The folders above the tree: traversal is a data access too, so they are held the same way.
constexpr DWORD ABOVE_ACCESS = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD NO_DELETE_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;

// FileDispositionInfoEx and its flags (Windows 10 1809), named here because older SDKs lack them.
constexpr auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD DISPOSITION_DELETE = 0x01;
constexpr DWORD DISPOSITION_POSIX_SEMANTICS = 0x02;
constexpr DWORD DISPOSITION_IGNORE_READ_ONLY = 0x10;

std::string error_text(DWORD code) {
    return "erreur " + std::to_string(code);
}

// One entry as its folder's listing showed it.
struct Listed {
    std::wstring name;
    DWORD attributes = 0;
    LONGLONG id = 0;  // 0: unknown
};

bool is_link(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool is_real_folder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_link(attributes);
}

// The entries of the open folder, read through its handle.
std::vector<Listed> entries_of(HANDLE folder, DWORD& error) {
    std::vector<Listed> out;
    std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the records
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    error = ERROR_SUCCESS;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
        kind = FileIdBothDirectoryInfo;
        const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
        for (;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
            std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                out.push_back({std::move(name), e->FileAttributes, e->FileId.QuadPart});
            if (e->NextEntryOffset == 0) break;
            bytes += e->NextEntryOffset;
        }
    }
    if (GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
    return out;
}

bool identify(HANDLE h, DWORD& attributes, LONGLONG& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return false;
    attributes = info.dwFileAttributes;
    id = static_cast<LONGLONG>((static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) |
                               info.nFileIndexLow);
    return true;
}

bool clear_read_only(HANDLE h, DWORD attributes) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Deletes the open entry through its handle (a link is deleted itself). Where the extended
// disposition is not known (before Windows 10 1809, Wine), the plain one, after the read-only
// attribute is cleared.
bool delete_open(HANDLE h, DWORD attributes, DWORD& error) {
    FILE_DISPOSITION_INFO_EX ex{DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS |
                                DISPOSITION_IGNORE_READ_ONLY};
    if (SetFileInformationByHandle(h, DISPOSITION_INFO_EX, &ex, sizeof ex)) return true;
    if (attributes & FILE_ATTRIBUTE_READONLY) clear_read_only(h, attributes);
    FILE_DISPOSITION_INFO plain{TRUE};
    if (SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return true;
    error = GetLastError();
    return false;
}

// Opens the listed entry inside its held folder, as itself. A folder this user may empty but not
// delete is still opened for listing (and still held: listing is a data access).
OwnedHandle open_listed(HANDLE folder, const Listed& entry, DWORD& error) {
    const bool folder_like = is_real_folder(entry.attributes);
    win32::RelativeOpen how;
    how.access = folder_like ? FOLDER_ACCESS : ENTRY_ACCESS;
    how.share = NO_DELETE_SHARING;
    OwnedHandle h = win32::open_relative(folder, entry.name, how, error);
    if (!h.ok() && folder_like && error == ERROR_ACCESS_DENIED) {
        how.access = FOLDER_ACCESS & ~static_cast<DWORD>(DELETE);
        h = win32::open_relative(folder, entry.name, how, error);
    }
    return h;
}

void remove_listed(HANDLE folder, const Listed& entry, const fs::path& full, TreeRemoval& report);

void empty_folder(HANDLE folder, const fs::path& path, TreeRemoval& report) {
    tree_removal_moment(RemovalMoment::Held, path);
    DWORD error = ERROR_SUCCESS;
    const std::vector<Listed> entries = entries_of(folder, error);
    if (error != ERROR_SUCCESS) report.failures.emplace_back(path, error_text(error));
    for (const Listed& entry : entries) {
        const fs::path full = path / entry.name;
        tree_removal_moment(RemovalMoment::Listed, full);
        remove_listed(folder, entry, full, report);
    }
}

// Deletes one entry of a held folder. Only what the listing showed is entered: an entry that is
// a link when opened is deleted as a link; one that differs from the listing (swapped meanwhile,
// or a link that the system followed all the same) is left alone.
void remove_listed(HANDLE folder, const Listed& entry, const fs::path& full, TreeRemoval& report) {
    DWORD error = ERROR_SUCCESS;
    OwnedHandle h = open_listed(folder, entry, error);
    if (!h.ok()) {
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            report.failures.emplace_back(full, error_text(error));
        return;
    }
    DWORD attributes = 0;
    LONGLONG id = 0;
    if (!identify(h.get(), attributes, id)) {
        report.failures.emplace_back(full, error_text(GetLastError()));
        return;
    }
    if (!is_link(attributes)) {
        const bool as_listed = !is_link(entry.attributes) && (entry.id == 0 || entry.id == id) &&
                               is_real_folder(entry.attributes) == is_real_folder(attributes);
        if (!as_listed) {
            report.failures.emplace_back(full, "remplacé pendant la suppression");
            return;
        }
        if (is_real_folder(attributes)) empty_folder(h.get(), full, report);
    }
    if (!delete_open(h.get(), attributes, error))
        report.failures.emplace_back(full, error_text(error));
}

}  // namespace

TreeRemoval remove_tree_no_follow(const fs::path& root) {
    TreeRemoval report;
    std::error_code ec;
    fs::path target = fs::absolute(root, ec).lexically_normal();
    if (ec) target = root;
    if (!target.has_filename()) target = target.parent_path();
    const auto refuse = [&](const char* why, const fs::path& where) {
        report.refused = true;
        report.refusal = why + path_to_utf8(where);
        return report;
    };
    // The drive (or share) itself cannot be renamed; every folder below it, down to the tree, is
    // held and opened inside the one above, never by its path.
    fs::path walked = target.root_path();
    OwnedHandle parent(CreateFileW(walked.c_str(), ABOVE_ACCESS,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!parent.ok()) return refuse("chemin inaccessible : ", walked);
    std::vector<OwnedHandle> held;
    for (const auto& part : target.parent_path().relative_path()) {
        walked /= part;
        DWORD error = ERROR_SUCCESS;
        win32::RelativeOpen how;
        how.access = ABOVE_ACCESS;
        how.share = NO_DELETE_SHARING;
        OwnedHandle next = win32::open_relative(parent.get(), part.wstring(), how, error);
        DWORD attributes = 0;
        LONGLONG id = 0;
        if (!next.ok() || !identify(next.get(), attributes, id))
            return refuse("chemin inaccessible : ", walked);
        // The path's own view too: a system that follows links on opening still lists them.
        const DWORD by_path = GetFileAttributesW(walked.c_str());
        if (!is_real_folder(attributes) || (by_path != INVALID_FILE_ATTRIBUTES && is_link(by_path)))
            return refuse("lien ou jonction sur le chemin : ", walked);
        held.push_back(std::move(parent));
        parent = std::move(next);
    }
    const DWORD seen = GetFileAttributesW(target.c_str());
    if (seen == INVALID_FILE_ATTRIBUTES) return report;
    remove_listed(parent.get(), Listed{target.filename().wstring(), seen, 0}, target, report);
    return report;
}

}  // namespace platform
