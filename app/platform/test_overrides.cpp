/*
 * Gives tests their environment settings: without VELORIN2_TEST_HOOKS, a lookup returns nullopt
 * before the environment is read.
 */
#include "platform/test_overrides.h"

#include "platform/paths.h"

namespace platform {

bool test_overrides_enabled() {
#ifdef VELORIN2_TEST_HOOKS
    return true;
#else
    return false;
#endif
}

std::optional<std::string> test_override(const std::string& name) {
    if (!test_overrides_enabled()) return std::nullopt;
    return env(name);
}

}  // namespace platform
