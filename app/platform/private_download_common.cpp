// Where the private download folder goes, the same on both systems: the folder given, or
// "updates" inside the user's application folder, each level made private in turn.
#include "platform/private_download.h"
#include "platform/private_download_os.h"

namespace platform {

namespace fs = std::filesystem;

fs::path private_download_dir(std::string& error, const fs::path& folder) {
    const fs::path root =
        folder.empty() ? private_download_os::application_folder(error) : fs::path();
    if (folder.empty() && root.empty()) return {};
    if (!private_download_os::privacy_ready(error)) return {};
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder.parent_path(), ec);
        return private_download_os::make_private(folder, error) ? folder : fs::path();
    }
    fs::create_directories(root.parent_path(), ec);
    if (!private_download_os::make_private(root, error)) return {};
    const fs::path dir = root / "updates";
    return private_download_os::make_private(dir, error) ? dir : fs::path();
}

}  // namespace platform
