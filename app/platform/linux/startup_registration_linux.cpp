/*
 * Starts the program at login through a desktop entry in the user's autostart folder.
 * set_run_at_login() deletes the entry or writes a new one, and returns an empty string on
 * success, else the reason; run_at_login_command() reads the command back from the same path. The
 * file on disk is the whole state.
 */
#include "platform/startup_registration.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/paths.h"

namespace platform {
namespace {

std::filesystem::path autostart_file() {
    auto xdg = env("XDG_CONFIG_HOME");
    std::filesystem::path base =
        xdg && !xdg->empty() ? path_from_utf8(*xdg) : home_dir() / ".config";
    return base / "autostart" / "Velorin2.desktop";
}

// Exec value: the path as one quoted argument (desktop-entry quoting), then the key-file escape
// of backslashes; "%" is doubled so it is not taken for a field code.
std::string exec_value(const std::string& path) {
    // For example /a$b%c is first quoted to "/a\$b%%c", then escaped to "/a\\$b%%c"; a backslash
    // in the path ends up as four.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::filesystem::path current_executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

std::string set_run_at_login(bool enabled, const std::filesystem::path& executable) {
    const std::filesystem::path file = autostart_file();
    std::error_code ec;
    if (!enabled) {
        std::filesystem::remove(file, ec);
        return ec ? ec.message() : std::string();
    }
    std::string path = path_to_utf8(executable);
    // A line break would end the Exec line and let the rest of the path be read as further lines
    // of the entry.
    if (path.find_first_of("\r\n") != std::string::npos) return "chemin du programme invalide";
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return ec.message();
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=Velorin2\nExec=" << exec_value(path)
          << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // Written beside the target, then renamed over it, so a failed write leaves the former entry
    // intact.
    const auto tmp = file.parent_path() / (file.filename().string() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << entry.str();
        // Closed before the test so that a failed flush is seen too.
        out.close();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return "écriture impossible : " + path_to_utf8(file);
        }
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return ec.message();
    }
    return {};
}

// The value comes back as it stands in the file, still quoted and escaped, not as a plain path.
std::optional<std::string> run_at_login_command() {
    std::ifstream in(autostart_file());
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return std::nullopt;
}

}  // namespace platform
