#pragma once
#include <string>

namespace platform {

// The computer's network host name ("" when it cannot be read).
std::string host_name();

}  // namespace platform
