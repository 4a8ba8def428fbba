#pragma once
// How the controller builds its windows and reaches the system. Tests replace any member;
// fill_default_hooks() puts the real windows, capture, launcher and start-up registration in
// every member left empty.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/pending_screenshot.h"
#include "capture/screenshot_encoder.h"
#include "migration/legacy_detection.h"
#include "migration/migration_flows.h"
#include "ui/setup/first_launch_result.h"

class AppController;

// What the first-launch wizard is opened with.
struct FirstLaunchRequest {
    bool include_beta_distributors = false;
    std::optional<std::string> preferred_distributor_slug;
    std::optional<std::string> prefill_client;
    // One line saying why the wizard opens instead of a migration.
    std::optional<std::string> notice;
};

struct ControllerHooks {
    std::function<QWidget*(AppController&, const FirstLaunchRequest&)> open_first_launch;
    // The legacy migration comes with its detection record.
    std::function<QWidget*(AppController&, MigrationMode mode,
                           const std::optional<migration::V1InstallInfo>&)>
        open_migration;
    std::function<QWidget*(AppController&, const TicketCapture&)> open_ticket_window;
    std::function<void(QWidget*)> close_ticket_window;
    // Null when no settings window can be made. The window listens to the background checks
    // and the outbox itself.
    std::function<QWidget*(AppController&)> open_settings;
    // The whole desktop, before any window opens; throws or returns a null image when the
    // screens cannot be grabbed. Runs on the key thread.
    std::function<QImage()> grab;
    // The primary monitor alone (the administrator's "capture" policy "primary"); likewise.
    std::function<QImage()> grab_primary;
    // The monitors of that grab, in its pixels (empty: unknown); runs on the key thread right
    // after `grab`.
    std::function<std::vector<QRect>()> grabbed_screens;
    // The PNG of a grab under the size rule, and the release of the capture's buffers; both run
    // on the encoding worker.
    ScreenshotEncoder::Encode encode;
    ScreenshotEncoder::Release release_capture_buffers;
    // Starts a new process of the program; empty text on success, else the reason.
    std::function<std::string()> relaunch;
    std::function<std::string(bool enabled)> register_startup;
    std::function<void()> end_event_loop;
    bool start_hotkey_listener = true;
    bool show_tray = true;
    bool start_background_checks = true;  // "UpdateThread", "ConfigSyncThread", "OutboxThread"
};

void fill_default_hooks(ControllerHooks& hooks);
