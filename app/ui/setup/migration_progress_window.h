#pragma once
// The automatic first configuration, made visible: runs the legacy migration or the
// server-share configuration on a worker, shows its progress under the maker's
// animated logo, and ends on an end screen that either completes the configuration or hands
// over to the first-launch wizard. The user cannot cancel it.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "migration/migration_flows.h"
#include "service/services.h"
#include "ui/setup/first_launch_result.h"

class DovrelLogoIntroPlayer;
class QLabel;
class QProgressBar;

// How long each end screen stays before the window moves on, in milliseconds.
struct MigrationWindowDelays {
    int intro_start = 80;
    int v1_success = 2200;
    int dialog = 400;  // before the "Attention" dialog
    int unused_install = 4500;
    int v1_failure = 3500;
    int server_success = 1800;
    int server_failure = 2800;
};

struct MigrationWindowOptions {
    MigrationWindowDelays delays;
    // Passed to the flows (legacy removal, time limits).
    migration::FlowOptions flow_options;
    // Replace the flows themselves (tests): each gets the progress callback. Work items run on
    // the worker, hence functions and not signals.
    std::function<migration::V1MigrationResult(const migration::ProgressCallback&)> v1_flow;
    std::function<migration::ServerShareResult(const migration::ProgressCallback&)> server_flow;
};

class MigrationProgressWindow : public QWidget {
    Q_OBJECT

  public:
    // Uses the configuration, the API client, the sync and the version of `services`.
    MigrationProgressWindow(MigrationMode mode,
                            std::optional<migration::V1InstallInfo> install_info,
                            const Services& services, MigrationWindowOptions options = {},
                            QWidget* parent = nullptr);
    ~MigrationProgressWindow() override;

    // Cancels the intro, then closes and deletes the window (later).
    void destroy();

    // Any thread: hands a progress step to the UI thread.
    void set_progress(const std::string& label, double pct);

    // What the workstation was configured with, shown under the end screen (UI thread; nothing
    // without a client number).
    void show_taken(const std::string& client_number, const std::string& distributor_name);

    // End screens (UI thread).
    void show_unused_install_then_manual(bool uninstall_incomplete);
    void show_success_and_finish(bool uninstall_incomplete);
    void show_success_server_and_finish();
    void fail_v1(migration::V1MigrationIssue issue, const std::string& message);
    void fail_server(const std::string& message);

    // Widgets are named for tests: "mainText", "step", "progress", "detail", "taken", "headerText"
    // (no logo file) and "attentionDialog" while it shows.
    DovrelLogoIntroPlayer* intro() const { return intro_.get(); }
    // Step label colour of the end screen ("" while running).
    const std::string& end_colour() const { return end_colour_; }

  Q_SIGNALS:
    // The workstation is configured; the window is closing.
    void finished(FirstLaunchResult result);
    // The first-launch wizard must take over, with a distributor to preselect; the window is
    // closing.
    void manual_setup_requested(std::optional<std::string> preferred_distributor_slug);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build();
    int migration_dovrel_scene_width() const;
    void start_dovrel_intro_if_available();
    void run_worker();
    void apply_progress(const QString& label, double pct);
    void end_screen(const QString& label, const char* colour, const QString& detail, bool full);
    void show_v1_uninstall_then_manual_launch();
    void show_v1_manual_uninstall_dialog(std::function<void()> on_after_ok);
    void close_unused_to_manual();
    void close_and_success();
    void close_to_manual(std::optional<std::string> slug);
    void after(int delay_ms, std::function<void()> fn);

    MigrationMode mode_;
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<ApiClient> api_client_;
    std::shared_ptr<SyncManager> sync_manager_;
    std::string app_version_;
    std::optional<migration::V1InstallInfo> install_info_;
    MigrationWindowOptions options_;

    std::unique_ptr<DovrelLogoIntroPlayer> intro_;
    QLabel* step_label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* detail_label_ = nullptr;
    QLabel* taken_label_ = nullptr;
    std::string end_colour_;
    bool closing_ = false;
};
