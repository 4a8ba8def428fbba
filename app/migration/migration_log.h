#pragma once
// The migration log: every step of the first configuration and of the legacy migration, one line
// each, appended to "migration.log" in the configuration folder as
//   2026-01-31 14:05:09,123 [INFO] message
// Set up once per process; may be written from any thread (each record is one whole line).
#include <filesystem>
#include <string>

#include "core/log.h"

namespace migration {

inline constexpr const char* MIGRATION_LOG_FILE = "migration.log";
inline constexpr const char* MIGRATION_LOGGER_NAME = "vlr2.migration";

// Creates `config_dir` when missing; the first call in the process opens the log file there,
// later calls only make sure the folder exists.
void setup_migration_logging(const std::filesystem::path& config_dir);
// One record, also written to the general log (core/log.h) under "[Migration] "; before the
// set-up only the general log gets it.
void migration_log(const std::string& text, logging::Level level = logging::Level::Info);

// A record that names a client number: `before` + number + `after`. The migration log keeps it
// whole, as its format says; the general log gets it masked (logging::masked_client_number).
void migration_log_with_client(const std::string& before, const std::string& client_number,
                               const std::string& after,
                               logging::Level level = logging::Level::Info);

// The file the log writes to ("" before set-up).
std::filesystem::path migration_log_path();

}  // namespace migration
