#pragma once
// The settings window: a tab header over a "Paramètres" tab (ParametersTab) and an "À propos" tab
// (AboutTab). There is no OK/Cancel: every change is saved at once and reported through the
// signals below.
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "service/services.h"
#include "service/update_check_outcome.h"

class AboutTab;
class ClickLabel;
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
    // Uses the configuration and the version of `services`.
    explicit SettingsWindow(const Services& services, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // The outcome of an update check, shown under the version when this window asked for it.
    void show_update_outcome(const UpdateCheckOutcome& outcome);

    // The administrator's policies changed: locked controls and the About tab's list follow.
    void apply_policies();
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

  Q_SIGNALS:
    // The new key is saved: the listener can switch to it.
    void hotkey_changed(const std::string& key_name);
    // `run_at_startup` is saved.
    void startup_changed(bool enabled);
    void update_check_requested();
    // The user confirmed the reset. Emitted as the window closes, which deletes it right after:
    // connect it queued, so that the receiver runs once the window is gone. Without a receiver
    // the reset link does nothing.
    void reconfigure_requested(bool developer_manual_first_launch);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* build_tab_header();
    void connect_parameters();
    void mark_tab(ClickLabel* label, QFrame* underline, bool selected);
    void place_tab_frames(int top);

    QTimer* resize_job_ = nullptr;
    int layout_pass_count_ = 0;
    bool closing_ = false;
    QString tab_;
    QGridLayout* content_grid_ = nullptr;
    ParametersTab* params_ = nullptr;
    AboutTab* about_ = nullptr;
    ClickLabel* tab_parameters_label_ = nullptr;
    ClickLabel* tab_about_label_ = nullptr;
    QFrame* tab_parameters_bar_ = nullptr;
    QFrame* tab_about_bar_ = nullptr;
};
