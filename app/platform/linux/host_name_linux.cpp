/*
 * Asks gethostname, leaving the zeroed last byte to terminate a cut-off name.
 */
#include "platform/host_name.h"

#include <unistd.h>
#include <climits>

namespace platform {

std::string host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

}  // namespace platform
