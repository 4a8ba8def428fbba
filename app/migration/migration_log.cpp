#include "migration/migration_log.h"

#include <fstream>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "platform/paths.h"
#include "platform/private_file.h"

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
    // It names the client: for the user alone, as the general log.
    std::string error;
    if (platform::make_private_file(s.path, error))
        s.out.open(s.path, std::ios::out | std::ios::app | std::ios::binary);
    if (!s.out.is_open())
        logging::warning(logging::Area::Migration,
                         "journal indisponible : " + platform::path_to_utf8(s.path));
}

namespace {

void write_file_line(const std::string& text, logging::Level level) {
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

}  // namespace

void migration_log(const std::string& text, logging::Level level) {
    // The general log gets each step too, so the technician's file tells the whole story.
    logging::write(level, logging::Area::Migration, text);
    write_file_line(text, level);
}

void migration_log_with_client(const std::string& before, const std::string& client_number,
                               const std::string& after, logging::Level level) {
    logging::write(level, logging::Area::Migration,
                   before + logging::masked_client_number(client_number) + after);
    write_file_line(before + client_number + after, level);
}

std::filesystem::path migration_log_path() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.path;
}

}  // namespace migration
