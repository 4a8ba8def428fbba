#pragma once
// The settings window: a "Paramètres" tab (trigger key, identity, start-up registration, update
// check, reset) and an "À propos" tab (product, maker, distributor). There is no OK/Cancel: every
// change is saved at once and reported to the controller through a callback.
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard_hook.h"

class ConfigManager;
class DovrelLogoIntroPlayer;
class QFrame;
class QGridLayout;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// Sizes `win` to the preferred size within the screen less a 32 px margin, never below the
// minimum, and centres it (never closer than 32 px to the top-left corner). `screen` overrides
// the window's screen size (tests).
void fit_and_center(QWidget* win, int pref_w, int pref_h, int min_w, int min_h,
                    std::optional<QSize> screen = std::nullopt);
// The geometry fit_and_center gives for a screen of sw x sh.
QRect fit_and_center_rect(int sw, int sh, int pref_w, int pref_h, int min_w, int min_h);

// Style of the tabs' scroll areas: transparent, with a slim scroll bar.
QString scroll_area_css();

// A label that reports left clicks with the modifiers held (tab titles, the reset link).
class ClickLabel : public QLabel {
  public:
    using Handler = std::function<void(Qt::KeyboardModifiers)>;
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);
    void set_handler(Handler handler) { handler_ = std::move(handler); }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    Handler handler_;
};

// Flat on/off switch without text: a rounded track with a white knob.
class Switch : public QAbstractButton {
  public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    using HotkeyCallback = std::function<void(const std::string& key_name)>;
    using StartupCallback = std::function<void(bool enabled)>;
    using CheckUpdateCallback = std::function<void(SettingsWindow* window)>;
    using ReconfigureCallback = std::function<void(bool developer_manual_first_launch)>;

    // Watches the global keyboard in the background while a key is being recorded: `on_key` runs
    // on the watch's own thread for every key-down of the key table and returns false once the
    // watch is over. The watch must not keep the process alive.
    using KeyWatchStarter = std::function<void(std::function<bool(platform::Key)> on_key)>;

    SettingsWindow(QWidget* parent, std::shared_ptr<ConfigManager> config, std::string app_version,
                   HotkeyCallback on_hotkey_change, StartupCallback on_startup_change,
                   CheckUpdateCallback on_check_update,
                   ReconfigureCallback on_reconfigure = nullptr);
    ~SettingsWindow() override;

    // Update-status line (UI thread).
    void set_update_status(const QString& text, const QString& colour);
    // Same, from any thread: queued to the UI thread and dropped when the window is gone.
    static void post_update_status(QPointer<QWidget> window, std::string text, std::string colour);

    // Parameters tab and window.
    void select_tab(const QString& name);
    void on_window_configure();
    void apply_responsive_layout();
    void layout_dual_cards();
    void cancel_resize_job();
    void start_record();
    void toggle_startup();
    void manual_update();
    void prompt_reset(bool developer_manual_first_launch = false);
    void on_close();

    // About tab (about_tab.cpp).
    void build_about(QWidget* parent);
    void load_about_distributor_logo();
    void start_dev_logo_animation();
    void cancel_dev_logo_animation();
    void layout_about_wraplengths();
    int dovrel_intro_scene_width() const;
    void on_dovrel_intro_complete();

    // Test seams. Questions: each queued answer replaces one modal question (true = yes).
    static void set_next_answers_for_tests(std::deque<bool> answers);
    struct Question {
        QString title, text;
    };
    static std::vector<Question> asked_questions_for_tests();
    // Null restores the real global keyboard hook.
    static void set_key_watch_starter_for_tests(KeyWatchStarter starter);
    // Time limit of a distributor logo download, in seconds.
    static void set_logo_timeout_for_tests(double seconds);
    // Number of distributor logo reads/downloads started so far.
    static int logo_loads_started_for_tests();

    bool recording() const;
    bool resize_pending() const { return resize_job_ != nullptr; }
    int layout_passes() const { return layout_pass_count_; }
    QString current_tab() const { return tab_; }
    bool dual_side_by_side() const { return side_by_side_; }

    // Widgets named as the rest of the program knows them.
    QLabel* hotkey_lbl = nullptr;
    QPushButton* record_btn = nullptr;
    QLabel* hk_hint = nullptr;
    QWidget* frm_params = nullptr;
    QWidget* frm_about = nullptr;
    QFrame* dual_row = nullptr;
    QFrame* st_card = nullptr;
    QFrame* up_card = nullptr;
    QLabel* startup_title_lbl = nullptr;
    Switch* startup_sw = nullptr;
    QLabel* upd_msg = nullptr;
    QLabel* client_value_lbl = nullptr;
    QLabel* dist_value_lbl = nullptr;
    QLabel* beta_note_lbl = nullptr;
    ClickLabel* reset_lbl = nullptr;
    ClickLabel* tab_params_lbl = nullptr;
    ClickLabel* tab_about_lbl = nullptr;

    // About tab widgets.
    QWidget* about_wrap = nullptr;
    QWidget* about_anim_center = nullptr;
    QWidget* dev_logo_canvas_host = nullptr;
    QWidget* about_vlr_outer = nullptr;
    QLabel* about_dev_subtitle_lbl = nullptr;
    QWidget* dist_logo_frame = nullptr;
    QLabel* dist_text_lbl = nullptr;
    QLabel* dist_logo_lbl = nullptr;
    QString last_about_logo_url;
    bool about_shown_once = false;
    std::vector<QImage> about_images;
    std::unique_ptr<DovrelLogoIntroPlayer> dovrel_intro;

    // Shared with the key watches, which may outlive the window.
    struct RecordState;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* build_tab_header();
    QWidget* build_params(QWidget* parent);
    QFrame* build_key_card();
    QFrame* build_identity_card();
    void build_dual_row(QVBoxLayout* layout);
    QFrame* build_update_card();
    QWidget* build_reset_block();
    void mark_tab(ClickLabel* label, QFrame* underline, bool selected);
    void place_tab_frames(int top);
    bool ask_yes_no(const QString& title, const QString& text);
    void show_hint(const QString& text);
    void on_key_recorded(const std::string& name, const std::string& display);
    // The recorded key could not be written: the previous key stays in force.
    void on_key_not_saved();
    void show_save_failure(const QString& text);
    void set_dist_logo(const QImage& image);
    void show_brand_block(bool animation);
    void after(int ms, std::function<void()> fn);

    std::shared_ptr<ConfigManager> config_;
    std::string app_version_;
    HotkeyCallback on_hotkey_change_;
    StartupCallback on_startup_change_;
    CheckUpdateCallback on_check_update_;
    ReconfigureCallback on_reconfigure_;

    std::shared_ptr<RecordState> record_state_;
    bool hint_success_ = false;
    QTimer* resize_job_ = nullptr;
    int layout_pass_count_ = 0;
    bool side_by_side_ = true;
    bool closing_ = false;
    QString tab_;
    QGridLayout* content_grid_ = nullptr;
    QWidget* content_ = nullptr;
    QGridLayout* dual_grid_ = nullptr;
    QFrame* tab_params_bar_ = nullptr;
    QFrame* tab_about_bar_ = nullptr;
};
