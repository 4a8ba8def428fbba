#pragma once
// What both tree removals share. Inside platform/ only.
#include "platform/tree_removal.h"

namespace platform {

// Hands the moment to the test probe, when one is set.
void tree_removal_moment(RemovalMoment moment, const std::filesystem::path& path);

}  // namespace platform
