/*
 * Reads and changes Win32 file attributes: one function detects reparse points, such as symbolic
 * links and junctions, the other clears the read-only flag. A path whose attributes cannot be read
 * counts as no link, but is an error for make_writable.
 */
#include <windows.h>

#include "platform/file_attributes.h"

namespace platform {

bool is_link_like(const std::filesystem::path& path) {
    const DWORD attrs = GetFileAttributesW(path.wstring().c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool make_writable(const std::filesystem::path& path, std::string& error) {
    const std::wstring p = path.wstring();
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        error = "GetFileAttributesW: erreur " + std::to_string(GetLastError());
        return false;
    }
    if (!(attrs & FILE_ATTRIBUTE_READONLY)) return true;
    // Only the read-only bit is removed; the others are written back unchanged.
    if (!SetFileAttributesW(p.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        error = "SetFileAttributesW: erreur " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

}  // namespace platform
