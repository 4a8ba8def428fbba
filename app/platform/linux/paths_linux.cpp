/*
 * Finds the per-user, temporary and program folders from environment variables, with fallbacks,
 * and converts paths to and from text byte for byte.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <system_error>

namespace platform {

// An unset variable gives nullopt but one set to nothing gives an empty string, so callers test
// for both.
std::optional<std::string> env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// HOME wins when not empty, then the password entry of the real user, then "/".
std::filesystem::path home_dir() {
    if (auto h = env("HOME"); h && !h->empty()) return *h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path temp_dir() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : p;
}

std::filesystem::path user_data_dir() {
    // A relative value is invalid by the XDG rules and is ignored.
    if (auto d = env("XDG_DATA_HOME"); d && !d->empty() && d->front() == '/') return *d;
    return home_dir() / ".local" / "share";
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    // The kernel keeps this link pointing at the running program, so argv[0] and PATH play no
    // part.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(text);
}
std::string path_to_utf8(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace platform
