/*
 * Builds a key from the process's Windows session number, such as session1, or console when the
 * lookup fails.
 */
#include "platform/session_scope.h"

#include <windows.h>

namespace platform {

std::string session_key() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return "console";
    return "session" + std::to_string(session);
}

std::filesystem::path machine_lock_dir() {
    return {};
}

}  // namespace platform
