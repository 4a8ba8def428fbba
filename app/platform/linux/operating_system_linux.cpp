/*
 * Answers the platform queries for Linux builds with fixed values.
 */
#include "platform/operating_system.h"

namespace platform {

const char* os_name() {
    return "Linux";
}

bool is_windows() {
    return false;
}

}  // namespace platform
