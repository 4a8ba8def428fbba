#pragma once
// The program's self-update: asks the version endpoint what is published, compares it with the
// running version, and downloads, checks and starts the installer detached from the program.
// Thread-safe: two checks may run at once; the download-and-launch step runs one at a time and
// an installer already launched by this process is never started a second time.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

struct UpdateEvaluateResult {
    std::string status;                              // "error", "current" or "update"
    std::optional<nlohmann::ordered_json> manifest;  // present for "update"
    std::string message;                             // French failure text for "error"
};

class Updater {
  public:
    using Json = nlohmann::ordered_json;
    // Starts `program` with `args` in `workdir`, detached and not waited for. Empty text on
    // success, else the reason.
    using Launcher = std::function<std::string(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& workdir)>;
    struct Options {
        double evaluate_timeout_s = 20;
        double download_timeout_s = 300;  // longest wait for the next bytes of the installer
        double download_total_limit_s = 3600;  // the whole download, however it trickles
        double signature_timeout_s = 30;
        std::filesystem::path download_dir;  // empty: the user's temporary folder
        std::string public_key;              // detached-signature key; default: the built-in one
        bool use_builtin_public_key = true;  // false: `public_key` as given, even empty
        Launcher launcher;                   // empty: the platform's detached launch
    };

    static constexpr std::size_t _MIN_INSTALLER_BYTES = 65536;
    static const std::vector<std::string>& INSTALLER_OPTIONS();

    Updater(std::string current_version, std::string update_url);
    Updater(std::string current_version, std::string update_url, Options options);

    const std::string& current_version() const { return current_version_; }
    const std::string& update_url() const { return update_url_; }

    UpdateEvaluateResult evaluate(
        const std::optional<std::string>& update_url = std::nullopt) const;
    std::optional<Json> check(const std::optional<std::string>& update_url = std::nullopt) const;
    bool download_and_install(const Json& manifest);
    // The last download-or-launch failure of the calling thread; empty after its success.
    std::string last_install_error() const;

    // The release description of a version-endpoint answer, or nullopt when it has none.
    static std::optional<Json> _normalise_manifest(const Json& answer);
    // "Velorin2_Setup_v{version}.exe" with every run of unsafe characters made one "_".
    static std::string _installer_file_name(const Json& manifest);

  private:
    std::string user_agent() const;
    void set_error(const std::string& text);
    bool install_locked(const Json& manifest);
    bool verify_locked(const std::filesystem::path& file, const std::string& url);
    std::string launch(const std::filesystem::path& file, const std::filesystem::path& dir);

    std::string current_version_;
    std::string update_url_;
    Options options_;

    mutable std::mutex error_mutex_;
    std::map<std::thread::id, std::string> errors_;
    std::mutex install_mutex_;  // one download-and-launch at a time
    std::optional<std::filesystem::path> launched_;
};
