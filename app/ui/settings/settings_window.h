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
void _fit_and_center(QWidget* win, int pref_w, int pref_h, int min_w, int min_h,
                     std::optional<QSize> screen = std::nullopt);
// The geometry _fit_and_center gives for a screen of sw x sh.
QRect _fit_and_center_rect(int sw, int sh, int pref_w, int pref_h, int min_w, int min_h);

// Style of the tabs' scroll areas: transparent, with a slim scroll bar.
QString _scroll_area_css();

// A label that reports left clicks with the modifiers held (tab titles, the reset link).
class _ClickLabel : public QLabel {
  public:
    using Handler = std::function<void(Qt::KeyboardModifiers)>;
    explicit _ClickLabel(const QString& text, QWidget* parent = nullptr);
    void set_handler(Handler handler) { _handler = std::move(handler); }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    Handler _handler;
};

// Flat on/off switch without text: a rounded track with a white knob.
class _Switch : public QAbstractButton {
  public:
    explicit _Switch(QWidget* parent = nullptr);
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
    void _select_tab(const QString& name);
    void _on_window_configure();
    void _apply_responsive_layout();
    void _layout_dual_cards();
    void _cancel_resize_job();
    void _start_record();
    void _toggle_startup();
    void _manual_update();
    void _prompt_reset(bool developer_manual_first_launch = false);
    void _on_close();

    // About tab (about_tab.cpp).
    void _build_about(QWidget* parent);
    void _load_about_distributor_logo();
    void _start_dev_logo_animation();
    void _cancel_dev_logo_animation();
    void _layout_about_wraplengths();
    int _dovrel_intro_scene_width() const;
    void _on_dovrel_intro_complete();

    // Test seams. Questions: each queued answer replaces one modal question (true = yes).
    static void _set_next_answers_for_tests(std::deque<bool> answers);
    struct Question {
        QString title, text;
    };
    static std::vector<Question> _asked_questions_for_tests();
    // Null restores the real global keyboard hook.
    static void _set_key_watch_starter_for_tests(KeyWatchStarter starter);
    // Time limit of a distributor logo download, in seconds.
    static void _set_logo_timeout_for_tests(double seconds);
    // Number of distributor logo reads/downloads started so far.
    static int _logo_loads_started_for_tests();

    bool _recording() const;
    bool _resize_pending() const { return _resize_job != nullptr; }
    int _layout_passes() const { return _layout_pass_count; }
    QString _current_tab() const { return _tab; }
    bool _dual_side_by_side() const { return _side_by_side; }

    // Widgets named as the rest of the program knows them.
    QLabel* _hotkey_lbl = nullptr;
    QPushButton* _record_btn = nullptr;
    QLabel* _hk_hint = nullptr;
    QWidget* _frm_params = nullptr;
    QWidget* _frm_about = nullptr;
    QFrame* _dual_row = nullptr;
    QFrame* _st_card = nullptr;
    QFrame* _up_card = nullptr;
    QLabel* _startup_title_lbl = nullptr;
    _Switch* _startup_sw = nullptr;
    QLabel* _upd_msg = nullptr;
    QLabel* _client_value_lbl = nullptr;
    QLabel* _dist_value_lbl = nullptr;
    QLabel* _beta_note_lbl = nullptr;
    _ClickLabel* _reset_lbl = nullptr;
    _ClickLabel* _tab_params_lbl = nullptr;
    _ClickLabel* _tab_about_lbl = nullptr;

    // About tab widgets.
    QWidget* _about_wrap = nullptr;
    QWidget* _about_anim_center = nullptr;
    QWidget* _dev_logo_canvas_host = nullptr;
    QWidget* _about_vlr_outer = nullptr;
    QLabel* _about_dev_subtitle_lbl = nullptr;
    QWidget* _dist_logo_frame = nullptr;
    QLabel* _dist_text_lbl = nullptr;
    QLabel* _dist_logo_lbl = nullptr;
    QString _last_about_logo_url;
    bool _about_shown_once = false;
    std::vector<QImage> _about_images;
    std::unique_ptr<DovrelLogoIntroPlayer> _dovrel_intro;

    // Shared with the key watches, which may outlive the window.
    struct RecordState;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* _build_tab_header();
    QWidget* _build_params(QWidget* parent);
    QFrame* _build_key_card();
    QFrame* _build_identity_card();
    void _build_dual_row(QVBoxLayout* layout);
    QFrame* _build_update_card();
    QWidget* _build_reset_block();
    void _mark_tab(_ClickLabel* label, QFrame* underline, bool selected);
    void _place_tab_frames(int top);
    bool _ask_yes_no(const QString& title, const QString& text);
    void _show_hint(const QString& text);
    void _on_key_recorded(const std::string& name, const std::string& display);
    // The recorded key could not be written: the previous key stays in force.
    void on_key_not_saved();
    void show_save_failure(const QString& text);
    void _set_dist_logo(const QImage& image);
    void _show_brand_block(bool animation);
    void _after(int ms, std::function<void()> fn);

    std::shared_ptr<ConfigManager> _config;
    std::string _app_version;
    HotkeyCallback _on_hotkey_change;
    StartupCallback _on_startup_change;
    CheckUpdateCallback _on_check_update;
    ReconfigureCallback _on_reconfigure;

    std::shared_ptr<RecordState> _record_state;
    bool _hint_success = false;
    QTimer* _resize_job = nullptr;
    int _layout_pass_count = 0;
    bool _side_by_side = true;
    bool _closing = false;
    QString _tab;
    QGridLayout* _content_grid = nullptr;
    QWidget* _content = nullptr;
    QGridLayout* _dual_grid = nullptr;
    QFrame* _tab_params_bar = nullptr;
    QFrame* _tab_about_bar = nullptr;
};
