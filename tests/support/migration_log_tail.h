#pragma once
#include <filesystem>
#include <string>

#include "migration/migration_log.h"
#include "support/temp_dir.h"

namespace test {

// The migration log is set up once per process; each test reads only what it added.
class LogTail {
  public:
    LogTail() {
        static TempDir* dir = [] {
            auto* d = new TempDir();
            migration::setup_migration_logging(d->path());
            return d;
        }();
        path_ = dir->path() / "migration.log";
        start_ = read_file(path_).size();
    }
    std::string text() const { return read_file(path_).substr(start_); }
    bool has(const std::string& line) const { return text().find(line) != std::string::npos; }

  private:
    std::filesystem::path path_;
    std::size_t start_ = 0;
};

}  // namespace test
