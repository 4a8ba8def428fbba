#pragma once
// The settings window: a tab header over a "Paramètres" tab (ParametersTab) and an "À propos" tab
// (AboutTab). There is no OK/Cancel: every change is saved at once and reported to the controller
// through a callback.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AboutTab;
class ClickLabel;
class ConfigManager;
class ParametersTab;
class QFrame;
class QGridLayout;
class QTimer;

// Sizes `win` to the preferred size within the screen less a 32 px margin, never below the
// minimum, and centres it (never closer than 32 px to the top-left corner). `screen` overrides
// the window's screen size (tests).
void fit_and_center(QWidget* win, int pref_w, int pref_h, int min_w, int min_h,
                    std::optional<QSize> screen = std::nullopt);
// The geometry fit_and_center gives for a screen of sw x sh.
QRect fit_and_center_rect(int sw, int sh, int pref_w, int pref_h, int min_w, int min_h);

class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    using HotkeyCallback = std::function<void(const std::string& key_name)>;
    using StartupCallback = std::function<void(bool enabled)>;
    using CheckUpdateCallback = std::function<void(SettingsWindow* window)>;
    using ReconfigureCallback = std::function<void(bool developer_manual_first_launch)>;

    SettingsWindow(QWidget* parent, std::shared_ptr<ConfigManager> config, std::string app_version,
                   HotkeyCallback on_hotkey_change, StartupCallback on_startup_change,
                   CheckUpdateCallback on_check_update,
                   ReconfigureCallback on_reconfigure = nullptr);
    ~SettingsWindow() override;

    // Update-status line (UI thread).
    void set_update_status(const QString& text, const QString& colour);
    // Same, from any thread: queued to the UI thread and dropped when the window is gone.
    static void post_update_status(QPointer<QWidget> window, std::string text, std::string colour);

    void select_tab(const QString& name);
    void on_window_configure();
    void apply_responsive_layout();
    void cancel_resize_job();
    void prompt_reset(bool developer_manual_first_launch = false);
    void on_close();

    ParametersTab* parameters_tab() const { return params_; }
    AboutTab* about_tab() const { return about_; }
    bool recording() const;
    bool resize_pending() const { return resize_job_ != nullptr; }
    int layout_passes() const { return layout_pass_count_; }
    QString current_tab() const { return tab_; }
    bool dual_side_by_side() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* build_tab_header();
    void connect_parameters();
    void mark_tab(ClickLabel* label, QFrame* underline, bool selected);
    void place_tab_frames(int top);

    HotkeyCallback on_hotkey_change_;
    StartupCallback on_startup_change_;
    CheckUpdateCallback on_check_update_;
    ReconfigureCallback on_reconfigure_;

    QTimer* resize_job_ = nullptr;
    int layout_pass_count_ = 0;
    bool closing_ = false;
    QString tab_;
    QGridLayout* content_grid_ = nullptr;
    ParametersTab* params_ = nullptr;
    AboutTab* about_ = nullptr;
    ClickLabel* tab_params_lbl_ = nullptr;
    ClickLabel* tab_about_lbl_ = nullptr;
    QFrame* tab_params_bar_ = nullptr;
    QFrame* tab_about_bar_ = nullptr;
};
