#pragma once
// One run of the real Velorin2 executable with a profile of its own (APPDATA, HOME,
// XDG_CONFIG_HOME and XDG_DATA_HOME under a given folder), pointed at a given service.
#include <QProcess>
#include <QString>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace e2e {

struct AppOptions {
    std::filesystem::path executable;        // the Velorin2 binary
    std::filesystem::path profile;           // folder that stands for the user's home
    std::string api_url;                     // VELORIN2_API_URL
    std::map<std::string, std::string> env;  // more variables (probe targets, test CA...)
};

class AppSession {
  public:
    explicit AppSession(AppOptions options);
    ~AppSession();  // stops the program if it still runs
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // The configuration folder the program will use, and the bootstrap file an installer leaves.
    std::filesystem::path config_dir() const;
    // The program's own log file (in the profile's data folder).
    std::filesystem::path diagnostic_log() const;
    bool write_pending_bootstrap(const std::string& distributor_slug,
                                 const std::string& client_number) const;

    bool start();
    qint64 pid() const;
    bool running() const;
    // True once app_config.json names a client number (a configured workstation).
    bool wait_configured(int timeout_ms) const;
    // Waits for the end of the process; false when it still runs at the limit.
    bool wait_finished(int timeout_ms);
    int exit_code() const;
    bool crashed() const;
    // SIGTERM, then SIGKILL when it does not end within timeout_ms.
    void stop(int timeout_ms = 5000);
    // Everything the program printed so far (stdout and stderr), also kept in a log file.
    std::string output() const;
    std::filesystem::path log_file() const;

  private:
    AppOptions options_;
    std::unique_ptr<QProcess> process_;
};

}  // namespace e2e
