#include "migration/migration_log.h"

#include <fstream>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "platform/paths.h"

namespace migration {
namespace {

struct LogState {
    std::mutex mutex;
    bool set_up = false;
    std::filesystem::path path;
    std::ofstream out;
};

LogState& state() {
    // Never destroyed: a worker abandoned past its time limit may still log while the process
    // ends, after static objects are gone. Every line is flushed, so nothing is lost.
    static auto* s = new LogState;
    return *s;
}

}  // namespace

void setup_migration_logging(const std::filesystem::path& config_dir) {
    std::error_code ec;
    std::filesystem::create_directories(config_dir, ec);
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.set_up) return;
    s.set_up = true;
    s.path = config_dir / MIGRATION_LOG_FILE;
    s.out.open(s.path, std::ios::out | std::ios::app | std::ios::binary);
    if (!s.out)
        logging::warning(logging::Area::Migration,
                         "journal indisponible : " + platform::path_to_utf8(s.path));
}

void migration_log(const std::string& text, logging::Level level) {
    // The general log gets each step too, so the technician's file tells the whole story.
    logging::write(level, logging::Area::Migration, text);
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Stamped under the lock: lines stay in time order.
    const std::string line = logging::local_timestamp() + " [" +
                             std::string(logging::level_name(level)) + "] " + text + "\n";
    if (s.out.is_open() && s.out.good()) {
        s.out << line;
        s.out.flush();
    }
}

std::filesystem::path migration_log_path() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.path;
}

}  // namespace migration
