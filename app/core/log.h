#pragma once
// The program's one diagnostic log. A line has an area, shown as its tag ("[Updater] "), and a
// level. Every line goes to the console (standard error, where there is one), to the rotating
// file once it is open (on Windows a GUI program has no console: the file is what a technician
// reads), and to the sinks that tests add. Qt's own messages join it under the tag "[Qt] ".
//
// Lines are French and never carry a secret: no password, no key, no text the user typed, no
// request or answer body. Any thread may write; each line is whole.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Debug, Info, Warning, Error };

enum class Area {
    Startup,
    Restart,
    Events,
    Bootstrap,
    Config,
    Api,
    Updater,
    Capture,
    Hotkey,
    Tray,
    Settings,
    Migration,
    Worker,
    Outbox,
    Buttons,
    Qt,
};

struct Line {
    Level level = Level::Info;
    Area area = Area::Startup;
    std::string text;

    // The console form: the area's tag followed by the text, "[Updater] Installateur lancé : …".
    std::string tagged() const;
};

// The log file, in the user's data folder ("Velorin2/logs/velorin2.log"), and how it rotates.
inline constexpr const char* LOG_FILE_STEM = "velorin2";
inline constexpr std::uintmax_t LOG_FILE_MAX_BYTES = 1024 * 1024;
inline constexpr int LOG_FILES_KEPT = 3;

void write(Level level, Area area, std::string_view text);
inline void debug(Area area, std::string_view text) {
    write(Level::Debug, area, text);
}
inline void info(Area area, std::string_view text) {
    write(Level::Info, area, text);
}
inline void warning(Area area, std::string_view text) {
    write(Level::Warning, area, text);
}
inline void error(Area area, std::string_view text) {
    write(Level::Error, area, text);
}

// Lines below `level` are dropped everywhere; Info at start.
void set_threshold(Level level);

// "<user data folder>/Velorin2/logs".
std::filesystem::path default_folder();
// Starts writing to the rotating file in `folder` (created when missing); false when it cannot
// be opened, in which case the console and the sinks still get every line.
bool open_file(const std::filesystem::path& folder);
// Stops writing to the file (the console and the sinks go on).
void close_file();

// Routes qDebug, qWarning and the like (from Qt, its plugins and our code) into this log.
void route_qt_messages();

// A sink sees every line kept, on the thread that wrote it, one line at a time. It must not
// write to the log itself.
using Sink = std::function<void(const Line&)>;
int add_sink(Sink sink);
void remove_sink(int id);

// A client number as the log shows it: its last three characters, the rest as "*" (all of it
// for three characters or fewer). With a distributor id it is what hands out the distributor's
// settings, so the log never carries it whole.
std::string masked_client_number(std::string_view number);

// The level as the log files write it: "DEBUG", "INFO", "WARNING", "ERROR".
std::string_view level_name(Level level);

// "2026-01-31 14:05:09,123" in local time. Shared with the migration log, so that no two
// threads read the C library's time-zone state at once.
std::string local_timestamp();

}  // namespace logging
