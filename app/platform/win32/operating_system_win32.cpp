/*
 * Fixed answers for a Windows build: the system's name and a true Windows check.
 */
#include "platform/operating_system.h"

namespace platform {

const char* os_name() {
    return "Windows";
}

bool is_windows() {
    return true;
}

}  // namespace platform
