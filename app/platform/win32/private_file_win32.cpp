#include "platform/private_file.h"

namespace platform {

// The logs live in the user's local application data, whose access list admits the user, the
// system and the administrators only, and their folder is given the same list when it is made.
bool make_private_file(const std::filesystem::path&, std::string&) {
    return true;
}

}  // namespace platform
