#include "platform/session_scope.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/paths.h"
#include "platform/test_overrides.h"

namespace platform {

namespace {

// Keeps what a file name may hold; anything else becomes '_'.
std::string file_name_safe(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += ok ? c : '_';
    }
    return out.substr(0, 64);
}

// ":1.0", "localhost:1" and ":1" name the same server for a session: the screen number goes.
std::string display_server(std::string display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return display;
    const auto dot = display.find('.', colon);
    if (dot != std::string::npos) display.erase(dot);
    if (display.compare(0, colon, "localhost") == 0 || display.compare(0, colon, "unix") == 0)
        display.erase(0, colon);
    return display;
}

bool shared_sticky_folder(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
           (st.st_mode & 0777) == 0777;
}

}  // namespace

std::string session_key() {
    std::string key;
    if (auto id = env("XDG_SESSION_ID"); id && !id->empty()) key = "s" + file_name_safe(*id);
    if (auto display = env("DISPLAY"); display && !display->empty()) {
        if (!key.empty()) key += '-';
        key += "d" + file_name_safe(display_server(*display));
    }
    return key.empty() ? std::string("console") : key;
}

std::filesystem::path machine_lock_dir() {
    // Tests keep their machine apart from the real one and from each other.
    if (auto dir = test_override("VELORIN2_MACHINE_LOCK_DIR"); dir && !dir->empty()) {
        std::error_code ec;
        std::filesystem::create_directories(path_from_utf8(*dir), ec);
        return path_from_utf8(*dir);
    }
    for (const char* candidate : {"/run/lock", "/var/lock", "/tmp"})
        if (shared_sticky_folder(candidate)) return candidate;
    return "/tmp";
}

}  // namespace platform
