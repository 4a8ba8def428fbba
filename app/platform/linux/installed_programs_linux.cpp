#include "platform/installed_programs.h"

namespace platform {

// Each desktop and distribution has its own software centre, if any: no button rather than a
// guess.
bool can_open_installed_programs() {
    return false;
}

bool open_installed_programs() {
    return false;
}

}  // namespace platform
