#pragma once
#include <filesystem>

#include "migration/server_share.h"

namespace test {

// Points the site's install folder into `root` ("_install/Velorin2") for the object's lifetime,
// so a sync never reads or writes the machine's own.
class ScopedSitePaths {
  public:
    explicit ScopedSitePaths(const std::filesystem::path& root) {
        migration::SitePaths paths;
        paths.local_install_dir = root / "_install" / "Velorin2";
        migration::set_site_paths(paths);
    }
    ~ScopedSitePaths() { migration::reset_site_paths(); }
    ScopedSitePaths(const ScopedSitePaths&) = delete;
    ScopedSitePaths& operator=(const ScopedSitePaths&) = delete;
};

}  // namespace test
