#pragma once
#include <filesystem>
#include <string>

namespace test {

// A fresh folder under the build tree, removed when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Points APPDATA and HOME at a temporary folder for the object's lifetime, so tests never see
// the user's own configuration.
class ScopedAppData {
  public:
    ScopedAppData();
    ~ScopedAppData();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path config_dir() const { return dir_.path() / "Velorin2"; }

  private:
    TempDir dir_;
    std::string old_appdata_, old_home_;
    bool had_appdata_ = false, had_home_ = false;
};

// Makes the configuration folder `dir` refuse the store's saves, for root too (permissions do
// not stop root): each configuration file's place is taken by a non-empty folder, which no
// write or rename can replace. Nothing else in `dir` is touched.
void make_config_unwritable(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace test
