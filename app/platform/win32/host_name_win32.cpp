/*
 * Returns the computer's DNS host name as UTF-8, or an empty string when Windows reports failure.
 */
#include "platform/host_name.h"

#include <windows.h>

#include "platform/paths.h"

namespace platform {

std::string host_name() {
    wchar_t buf[256] = {};
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &size)) return {};
    return path_to_utf8(std::filesystem::path(std::wstring(buf, size)));
}

}  // namespace platform
