#pragma once
// The program's self-update: asks the version endpoint what is published, compares it with the
// running version, and downloads, checks and starts the installer detached from the program.
// Thread-safe: two checks may run at once; the download-and-launch step runs one at a time and
// an installer already launched by this process is never started a second time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

#include "platform/code_signature.h"
#include "service/update_gate.h"

namespace platform {
class HeldFile;
}

enum class UpdateStatus { Error, Current, Update };

struct UpdateEvaluateResult {
    UpdateStatus status = UpdateStatus::Error;
    std::optional<nlohmann::ordered_json> manifest;  // present for Update
    std::string version;                             // the manifest's version, for Update
    std::string message;                             // French failure text for Error
    // Error because the service asked to wait this long (429, 503 + Retry-After); 0 otherwise.
    std::chrono::seconds retry_after{0};
    bool not_modified = false;  // the answer was "nothing changed" (304): the one seen before
};

class Updater {
  public:
    using Json = nlohmann::ordered_json;
    // Starts `program` with `args` in `workdir`, detached and not waited for; the error says
    // why it did not start.
    using Launcher = std::function<Status(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          const std::filesystem::path& workdir)>;
    struct Options {
        double evaluate_timeout_s = 20;
        double download_timeout_s = 300;  // longest wait for the next bytes of the installer
        // The whole download, however it trickles: a wait of 300 s per read alone would let a
        // server sending a byte every few minutes hold the update thread and the file for days.
        double download_total_limit_s = 3600;
        // Larger downloads end at this size: an installer is tens of megabytes, and the
        // private folder is on the user's own disk.
        std::uint64_t max_installer_bytes = 512ULL * 1024 * 1024;
        double signature_timeout_s = 30;
        // Empty: the user's private download folder. Given: that folder, made private.
        std::filesystem::path download_dir;
        std::string public_key;              // detached-signature key; default: the built-in one
        bool use_builtin_public_key = true;  // false: `public_key` as given, even empty
        // Windows signer; used as given when use_builtin_public_key is false.
        platform::Publisher publisher;
        Launcher launcher;  // empty: the platform's detached launch of the held file
        // The machine-wide lock and the other sessions' programs (see UpdateGate).
        UpdateGate::Options gate;
        // Called after the installer passed its checks, just before it starts (tests).
        std::function<void(const std::filesystem::path&)> before_launch;
    };

    static constexpr std::size_t MIN_INSTALLER_BYTES = 65536;
    static constexpr const char* UPDATES_OFF_MESSAGE =
        "Mises à jour désactivées : ce programme ne contient pas l’identité de l’éditeur qui "
        "signe les installateurs.";
    static const std::vector<std::string>& installer_options();

    Updater(std::string current_version, std::string update_url);
    Updater(std::string current_version, std::string update_url, Options options);

    const std::string& current_version() const { return current_version_; }
    const std::string& update_url() const { return update_url_; }

    UpdateEvaluateResult evaluate(
        const std::optional<std::string>& update_url = std::nullopt) const;
    std::optional<Json> check(const std::optional<std::string>& update_url = std::nullopt) const;
    // Done when the installer was downloaded, passed its checks and started (or this process
    // started it already); otherwise the French reason. Superseded (UpdateGate::WAITING_TEXT) when
    // another session does the update or still runs the program: nothing was downloaded or
    // started, a later check tries again.
    Status download_and_install(const Json& manifest);
    // Superseded with UpdateGate::WAITING_TEXT when another session does the update or runs the
    // program now; asked before announcing a download that would only wait.
    Status may_install_now() const;
    // False in a build without the publisher's identity: it still asks what is published, but
    // refuses to download or start any installer (one console line per run says so).
    bool installs_updates() const;

    // The release description of a version-endpoint answer, or nullopt when it has none.
    static std::optional<Json> normalise_manifest(const Json& answer);
    // "Velorin2_Setup_v{version}.exe" with every run of unsafe characters made one "_".
    static std::string installer_file_name(const Json& manifest);
    // The address of the detached signature: ".sig" added to the path, before any query.
    static std::string signature_url(const std::string& download_url);
    // An installer may come from HTTPS, or from plain HTTP on this computer only.
    static bool download_url_allowed(const std::string& url);
    // Installers left in the download folder by an earlier run (launched or abandoned) are
    // deleted; one that is still running stays. Runs once per process, on the first check.
    void delete_leftover_installers() const;

  private:
    std::string user_agent() const;
    Status install_locked(const Json& manifest);
    Status download_locked(platform::HeldFile& file, const std::string& url);
    Status verify_locked(const platform::HeldFile& file, const std::string& url,
                         const std::string& announced);
    Status launch(const platform::HeldFile& file, const std::filesystem::path& dir);
    // Done when the version that the signature vouches for is the announced one and newer than
    // the running one; otherwise the French refusal.
    Status check_signed_version(const std::string& signed_version,
                                const std::string& announced) const;
    std::filesystem::path download_dir(std::string& error) const;

    std::string current_version_;
    std::string update_url_;
    Options options_;

    mutable std::once_flag leftovers_once_;
    std::once_flag updates_off_once_;
    std::mutex install_mutex_;  // one download-and-launch at a time
    // The last version answer with its ETag, for a repeat that may be answered "not modified".
    mutable std::mutex validator_mutex_;
    mutable std::string validator_url_;
    mutable std::string validator_etag_;
    mutable std::string validator_body_;
    std::optional<std::filesystem::path> launched_;
};
