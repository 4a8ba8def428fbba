#pragma once
// Settings that only the tests need (a CA file to trust, connectivity targets on loopback). They
// exist in builds made with tests; a release build ignores them, so nobody who can set a user's
// environment can redirect what the program trusts.
#include <optional>
#include <string>

namespace platform {

// True in builds made with tests.
bool test_overrides_enabled();
// The environment variable's value in a build with tests; always nullopt in a release build.
std::optional<std::string> test_override(const std::string& name);

}  // namespace platform
