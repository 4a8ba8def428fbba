/*
 * The answer on Windows is a fixed yes.
 */
#include "platform/site_paths.h"

namespace platform {

bool has_site_install_folders() {
    return true;
}

}  // namespace platform
