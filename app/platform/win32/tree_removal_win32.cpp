#include <windows.h>

#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/tree_removal.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

std::string error_text(DWORD code) {
    return "erreur " + std::to_string(code);
}

// The entry itself, never what a link points to. Without delete sharing nobody can rename or
// delete it while it is held: a folder held so cannot be swapped for a junction.
HANDLE open_entry(const fs::path& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

DWORD attributes_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool clear_read_only(HANDLE h, DWORD attrs) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
    basic.FileAttributes = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

std::vector<std::wstring> names_in(const fs::path& dir) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = (dir / L"*").wstring();
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// Deletes `path`: a real folder is emptied while it is held (so that it cannot be swapped for a
// junction meanwhile), then deleted by name in its held parent. DeleteFileW and RemoveDirectoryW
// delete a link itself, never what it points to.
void remove_entry(const fs::path& path, TreeRemoval& report) {
    DWORD attrs = INVALID_FILE_ATTRIBUTES;
    {
        Handle h(open_entry(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
        if (!h.ok()) {
            report.failures.emplace_back(path, error_text(GetLastError()));
            return;
        }
        attrs = attributes_of(h.h);
        if (attrs == INVALID_FILE_ATTRIBUTES) attrs = 0;
        if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            for (const auto& name : names_in(path)) remove_entry(path / name, report);
        }
        // A read-only entry cannot be deleted: its attribute goes first.
        if (attrs & FILE_ATTRIBUTE_READONLY) clear_read_only(h.h, attrs);
    }
    const bool removed = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                            : DeleteFileW(path.c_str());
    if (!removed) report.failures.emplace_back(path, error_text(GetLastError()));
}

}  // namespace

TreeRemoval remove_tree_no_follow(const fs::path& root) {
    TreeRemoval report;
    std::error_code ec;
    fs::path target = fs::absolute(root, ec).lexically_normal();
    if (ec) target = root;
    if (!target.has_filename()) target = target.parent_path();
    // Every folder above the target, from the drive down, is held until the end.
    std::vector<std::unique_ptr<Handle>> held;
    fs::path walked = target.root_path();
    for (const auto& part : target.parent_path().relative_path()) {
        walked /= part;
        auto h = std::make_unique<Handle>(open_entry(walked, FILE_READ_ATTRIBUTES));
        const DWORD attrs = h->ok() ? attributes_of(h->h) : INVALID_FILE_ATTRIBUTES;
        if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            report.refused = true;
            report.refusal =
                (attrs == INVALID_FILE_ATTRIBUTES ? "chemin inaccessible : "
                                                  : "lien ou jonction sur le chemin : ") +
                path_to_utf8(walked);
            return report;
        }
        held.push_back(std::move(h));
    }
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return report;
    remove_entry(target, report);
    return report;
}

}  // namespace platform
