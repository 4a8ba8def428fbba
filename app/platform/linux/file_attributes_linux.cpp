#include "platform/file_attributes.h"

#include <system_error>

namespace platform {

bool is_link_like(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

bool make_writable(const std::filesystem::path& path, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    if (ec || fs::is_symlink(st)) return !ec;
    // A folder also needs search permission for its entries to be removed.
    const auto extra = fs::is_directory(st) ? fs::perms::owner_all : fs::perms::owner_write;
    fs::permissions(path, extra, fs::perm_options::add, ec);
    if (ec) error = ec.message();
    return !ec;
}

}  // namespace platform
