/*
 * Gives tests uniquely named folders that are removed with their object, points APPDATA and HOME
 * at such a folder for a scope, and offers small file helpers. ScopedAppData changes the
 * environment of the whole process, so code in other threads sees it too; the destructor puts the
 * earlier values back.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

namespace test {
namespace fs = std::filesystem;

static fs::path temp_base() {
    // An empty variable counts as unset.
    if (const char* base = std::getenv("VELORIN2_TEST_TMP"); base && *base) return base;
    return fs::temp_directory_path() / "velorin2-tests";
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    std::ostringstream name;
    // The pid separates processes running side by side, the counter separates objects within one,
    // and the random number avoids leftovers of an earlier run with the same pid.
    name << "t" << ::getpid() << "-" << counter++ << "-" << rd();
    path_ = temp_base() / name.str();
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    fs::remove_all(path_, ec);
}

// `had` tells a variable that was unset from one that was set but empty.
static void set_or_unset(const char* name, bool had, const std::string& value) {
    if (had)
        ::setenv(name, value.c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedAppData::ScopedAppData() {
    if (const char* v = std::getenv("APPDATA")) had_appdata_ = true, old_appdata_ = v;
    if (const char* v = std::getenv("HOME")) had_home_ = true, old_home_ = v;
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
}

ScopedAppData::~ScopedAppData() {
    set_or_unset("APPDATA", had_appdata_, old_appdata_);
    set_or_unset("HOME", had_home_, old_home_);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace test

namespace test {

void make_config_unwritable(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    for (const char* name : {"app_config.json", "dynamic_config.json"}) {
        std::error_code ec;
        fs::remove(dir / name, ec);
        // A non-empty directory takes the file's name, so opening it for writing or renaming a
        // file over it fails. Unlike permission bits, this also holds for root.
        fs::create_directories(dir / name / "blocked");
    }
}

}  // namespace test
