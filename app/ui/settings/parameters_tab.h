#pragma once
// The settings window's "Paramètres" tab: trigger key recording, the workstation's identity, the
// start-up switch, the version with the update check, and the reset link. Every change is saved
// at once; the window hears of it through the signals.
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/keyboard_hook.h"
#include "service/update_check_outcome.h"

class ClickLabel;
class ConfigManager;
class OutboxCard;
class QFrame;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QPushButton;
class QVBoxLayout;
class Switch;

class ParametersTab : public QWidget {
    Q_OBJECT
  public:
    // Watches the global keyboard in the background while a key is being recorded: `on_key` runs
    // on the watch's own thread for every key-down of the key table and returns false once the
    // watch is over. The watch must not keep the process alive.
    using KeyWatchStarter = std::function<void(std::function<bool(platform::Key)> on_key)>;

    ParametersTab(std::shared_ptr<ConfigManager> config, const std::string& app_version,
                  QWidget* parent);
    ~ParametersTab() override;

    // The line under the version tells the outcome of each check this tab asked for; other
    // checks (background, tray) leave it alone.
    void show_update_outcome(const UpdateCheckOutcome& outcome);
    void start_record();
    void toggle_startup();
    void manual_update();
    // A key pressed while the window has the focus; true when the key wait took it.
    bool take_key_press(QKeyEvent* event);
    // Shows what an administrator fixed: the values in force, locked controls disabled with the
    // reason. Run at construction and whenever the policies change.
    void apply_policies();
    // Stacks the start-up and update cards below 500 px, side by side from 500 px; the labels
    // wrap at the width their card gives them.
    void layout_cards();

    bool recording() const;
    // False when the administrator forbids the reset.
    bool reset_allowed() const;
    // The requests kept for later: hidden while none waits.
    OutboxCard* outbox_card() const { return outbox_card_; }
    bool side_by_side() const { return side_by_side_; }

    // Null restores the real global keyboard hook.
    static void set_key_watch_starter_for_tests(KeyWatchStarter starter);

    // Shared with the key watches, which may outlive the window.
    struct RecordState;

  Q_SIGNALS:
    // The new key is saved: the listener can switch to it.
    void hotkey_changed(const std::string& key_name);
    // `run_at_startup` is saved.
    void startup_changed(bool enabled);
    void update_check_requested();
    // A click on "Réinitialisation"; `developer_manual_first_launch` when Shift or Ctrl was held.
    void reset_requested(bool developer_manual_first_launch);

  private:
    QFrame* build_key_card();
    QFrame* build_identity_card();
    void build_dual_row(QVBoxLayout* layout, const std::string& app_version);
    QFrame* build_update_card(const std::string& app_version);
    QWidget* build_reset_block();
    void show_hint(const QString& text);
    void on_key_recorded(const std::string& name, const std::string& display);
    // The recorded key could not be written: the previous key stays in force.
    void on_key_not_saved();
    void show_save_failure(const QString& text);
    void set_record_button_waiting(bool waiting);
    void set_update_status(const QString& text, const char* colour);

    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<RecordState> record_state_;
    bool hint_success_ = false;
    bool side_by_side_ = true;
    int update_checks_asked_ = 0;  // not yet answered

    QLabel* hotkey_label_ = nullptr;
    QPushButton* record_button_ = nullptr;
    QLabel* hotkey_hint_ = nullptr;
    QFrame* dual_row_ = nullptr;
    QGridLayout* dual_grid_ = nullptr;
    QFrame* startup_card_ = nullptr;
    QFrame* update_card_ = nullptr;
    QLabel* startup_title_label_ = nullptr;
    Switch* startup_switch_ = nullptr;
    QLabel* update_message_ = nullptr;
    ClickLabel* reset_label_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QLabel* key_note_ = nullptr;
    QLabel* startup_note_ = nullptr;
    QLabel* update_note_ = nullptr;
    QLabel* reset_note_ = nullptr;
    OutboxCard* outbox_card_ = nullptr;
};
