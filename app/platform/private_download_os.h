#pragma once
// What private_download_common.cpp needs from each system. Inside platform/ only.
#include <filesystem>
#include <string>

namespace platform::private_download_os {

// The user's own application folder that holds "updates" (Windows "<local application
// data>\Velorin2", Linux "<cache>/velorin2"); empty and `error` set when it cannot be told.
std::filesystem::path application_folder(std::string& error);
// Prepares what make_private needs (the user's identity on Windows); false and `error` set when
// nothing can be made private.
bool privacy_ready(std::string& error);
// `dir` exists as a real folder of this user that only the user may enter (created so, or
// tightened); false and `error` set otherwise.
bool make_private(const std::filesystem::path& dir, std::string& error);

}  // namespace platform::private_download_os
