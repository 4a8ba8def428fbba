// The settings window and its parameters tab. The About tab lives in about_tab.cpp.
#include "ui/settings/settings_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>

#include "core/config_manager.h"
#include "service/hotkey_listener.h"
#include "platform/thread_name.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/theme.h"
#include "ui/ui_post.h"
#include "ui/resources.h"
#include "core/json_fields.h"

namespace {

constexpr int PREF_W = 560, PREF_H = 540, MIN_W = 340, MIN_H = 400;
constexpr int LAYOUT_DELAY_MS = 80;
constexpr int NARROW_BELOW = 500;

const QString PARAMS_TAB = QStringLiteral("Paramètres");
const QString ABOUT_TAB = QStringLiteral("À propos");

std::mutex g_seam_mutex;
std::deque<bool> g_next_answers;
std::vector<SettingsWindow::Question> g_asked;
SettingsWindow::KeyWatchStarter g_key_watch_starter;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* make_label(const QString& text, int px, bool bold, const char* colour,
                   QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(px, bold));
    label->setStyleSheet(theme::label_css(QLatin1String(colour)));
    return label;
}

QString neutral_button_css(const char* colour, const char* hover) {
    return theme::button_style(QLatin1String(colour), QLatin1String(hover),
                               QStringLiteral("#ffffff"), 11, false, 6);
}

QFrame* make_card(const QString& name, QWidget* parent = nullptr) {
    auto* card = new QFrame(parent);
    card->setObjectName(name);
    card->setStyleSheet(theme::card_style(QStringLiteral("QFrame#") + name, 8));
    return card;
}

QFrame* make_rule(const char* colour, QWidget* parent = nullptr) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(colour)));
    return line;
}

// The real background watch: a detached thread that owns its hook until the watch ends.
void start_real_key_watch(std::function<bool(platform::Key)> on_key) {
    platform::start_detached_thread("KeyRecord", [on_key = std::move(on_key)] {
        std::vector<platform::Key> keys;
        for (const auto& entry : KEY_MAP) keys.push_back(entry.second);
        platform::KeyboardHook* self = nullptr;
        platform::KeyboardHook hook(keys, [&self, &on_key](platform::Key key) {
            if (!on_key(key) && self) self->stop();
        });
        self = &hook;
        if (!hook.run() && !hook.stop_requested())
            std::cout << "[Settings] Écoute du clavier impossible : " << hook.last_error()
                      << std::endl;
    });
}

std::optional<platform::Key> table_key_of(int qt_key) {
    switch (qt_key) {
        case Qt::Key_ScrollLock:
            return platform::Key::ScrollLock;
        case Qt::Key_Pause:
            return platform::Key::Pause;
        case Qt::Key_Print:
            return platform::Key::PrintScreen;
        case Qt::Key_Insert:
            return platform::Key::Insert;
        case Qt::Key_Home:
            return platform::Key::Home;
        case Qt::Key_End:
            return platform::Key::End;
        case Qt::Key_PageUp:
            return platform::Key::PageUp;
        case Qt::Key_PageDown:
            return platform::Key::PageDown;
        case Qt::Key_F9:
            return platform::Key::F9;
        case Qt::Key_F10:
            return platform::Key::F10;
        case Qt::Key_F11:
            return platform::Key::F11;
        case Qt::Key_F12:
            return platform::Key::F12;
        default:
            return std::nullopt;
    }
}

}  // namespace

// What a key watch needs; it outlives the window when the window closes during a wait.
struct SettingsWindow::RecordState {
    std::atomic<bool> recording{false};
    std::shared_ptr<ConfigManager> config;
    QPointer<SettingsWindow> window;

    // Any thread. Saves the key once, however many watches see it; false when the wait is over.
    bool take_key(platform::Key key) {
        std::string_view name = name_for_key(key);
        bool expected = true;
        if (!recording.compare_exchange_strong(expected, false)) return false;
        std::string display(key_display_name(name));
        if (display.empty()) display = std::string(name);
        const auto key_before = config->get("trigger_key");
        const auto display_before = config->get("trigger_key_display");
        config->set("trigger_key", std::string(name));
        config->set("trigger_key_display", display);
        if (!config->save()) {
            config->set("trigger_key", key_before);
            config->set("trigger_key_display", display_before);
            ui_post::post_to<SettingsWindow>(window,
                                             [](SettingsWindow& w) { w.on_key_not_saved(); });
            return true;
        }
        ui_post::post_to<SettingsWindow>(window,
                                         [name = std::string(name), display](SettingsWindow& w) {
                                             w._on_key_recorded(name, display);
                                         });
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Free helpers and small widgets

QString _scroll_area_css() {
    return QStringLiteral(
               "QScrollArea { background: transparent; }"
               "QScrollBar:vertical { background: transparent; width: 8px; margin: 0 0 0 2px; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: "
               "24px; }"
               "QScrollBar::handle:vertical:hover { background: %2; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(QLatin1String(theme::SEPARATOR), QLatin1String(theme::HINT));
}

QRect _fit_and_center_rect(int sw, int sh, int pref_w, int pref_h, int min_w, int min_h) {
    constexpr int margin = 32;
    const int max_w = std::max(min_w, sw - 2 * margin);
    const int max_h = std::max(min_h, sh - 2 * margin);
    const int w = std::max(min_w, std::min(pref_w, max_w));
    const int h = std::max(min_h, std::min(pref_h, max_h));
    // Floor division, also for a window wider than the screen.
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const int x = std::max(margin, floor_half(sw - w));
    const int y = std::max(margin, floor_half(sh - h));
    return QRect(x, y, w, h);
}

void _fit_and_center(QWidget* win, int pref_w, int pref_h, int min_w, int min_h,
                     std::optional<QSize> screen) {
    if (!win) return;
    QSize size = screen.value_or(QSize());
    if (!screen) {
        QScreen* s = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
        size = s ? s->geometry().size() : QSize(pref_w + 64, pref_h + 64);
    }
    win->setGeometry(
        _fit_and_center_rect(size.width(), size.height(), pref_w, pref_h, min_w, min_h));
}

_ClickLabel::_ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
}

void _ClickLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _handler) {
        _handler(event->modifiers());
        return;  // the handler may have destroyed the window
    }
    QLabel::mousePressEvent(event);
}

_Switch::_Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize _Switch::sizeHint() const {
    return QSize(44, 22);
}

void _Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(0.5, 0.5, width() - 1, height() - 1);
    p.setBrush(QColor(QLatin1String(isChecked() ? theme::ACCENT : theme::HINT)));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = height() - 6;
    const qreal x = isChecked() ? width() - d - 3 : 3;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, 3, d, d));
}

// ---------------------------------------------------------------------------------------------
// Construction

SettingsWindow::SettingsWindow(QWidget* parent, std::shared_ptr<ConfigManager> config,
                               std::string app_version, HotkeyCallback on_hotkey_change,
                               StartupCallback on_startup_change,
                               CheckUpdateCallback on_check_update,
                               ReconfigureCallback on_reconfigure)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      _config(std::move(config)),
      _app_version(std::move(app_version)),
      _on_hotkey_change(std::move(on_hotkey_change)),
      _on_startup_change(std::move(on_startup_change)),
      _on_check_update(std::move(on_check_update)),
      _on_reconfigure(std::move(on_reconfigure)),
      _record_state(std::make_shared<RecordState>()) {
    _record_state->config = _config;
    _record_state->window = this;

    setWindowTitle(QStringLiteral("Velorin2 — Réglages"));
    apply_window_icon_repeatedly(this, {80, 250});
    setMinimumSize(MIN_W, MIN_H);
    setObjectName(QStringLiteral("SettingsWindow"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#SettingsWindow { background: %1; }")
                      .arg(QLatin1String(theme::BACKGROUND)));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_build_tab_header());
    root->addWidget(make_rule(theme::SEPARATOR, this));

    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("SettingsContent"));
    _content->setAttribute(Qt::WA_StyledBackground, true);
    _content->setStyleSheet(QStringLiteral("QWidget#SettingsContent { background: %1; }")
                                .arg(QLatin1String(theme::BACKGROUND)));
    _content_grid = new QGridLayout(_content);
    _content_grid->setSpacing(0);
    root->addWidget(_content, 1);

    _frm_params = _build_params(_content);
    _frm_about = new QWidget(_content);
    _build_about(_frm_about);
    _content_grid->addWidget(_frm_params, 0, 0);
    _content_grid->addWidget(_frm_about, 0, 0);
    _content_grid->setRowStretch(0, 1);
    _content_grid->setColumnStretch(0, 1);
    _place_tab_frames(6);
    _frm_about->hide();
    _tab = PARAMS_TAB;
    _mark_tab(_tab_params_lbl, _tab_params_bar, true);
    _mark_tab(_tab_about_lbl, _tab_about_bar, false);

    _fit_and_center(this, PREF_W, PREF_H, MIN_W, MIN_H);
}

SettingsWindow::~SettingsWindow() {
    _cancel_resize_job();
    _cancel_dev_logo_animation();
}

QWidget* SettingsWindow::_build_tab_header() {
    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("TabHeader"));
    band->setStyleSheet(
        QStringLiteral("QFrame#TabHeader { background: %1; border: none; }").arg(theme::CARD));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(16, 8, 16, 6);
    row->setSpacing(28);
    auto add_tab = [&](const QString& name, _ClickLabel*& label, QFrame*& bar) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        label = new _ClickLabel(name, band);
        label->setFont(theme::font(13));
        label->set_handler([this, name](Qt::KeyboardModifiers) { _select_tab(name); });
        bar = new QFrame(band);
        bar->setFixedHeight(2);
        column->addWidget(label);
        column->addWidget(bar);
        row->addLayout(column);
    };
    add_tab(PARAMS_TAB, _tab_params_lbl, _tab_params_bar);
    add_tab(ABOUT_TAB, _tab_about_lbl, _tab_about_bar);
    row->addStretch(1);
    return band;
}

void SettingsWindow::_mark_tab(_ClickLabel* label, QFrame* underline, bool selected) {
    label->setFont(theme::font(13, selected));
    label->setStyleSheet(
        theme::label_css(QLatin1String(selected ? theme::TAB_SELECTED : theme::TEXT_SECONDARY)));
    underline->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 1px;")
                                 .arg(QLatin1String(selected ? theme::ACCENT : theme::SEPARATOR)));
}

void SettingsWindow::_place_tab_frames(int top) {
    _content_grid->setContentsMargins(14, top, 14, 10);
}

QWidget* SettingsWindow::_build_params(QWidget* parent) {
    // A window smaller than the tab's content scrolls instead of squeezing the cards together.
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(_scroll_area_css());
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("ParamsBody"));
    body->setStyleSheet(QStringLiteral("QWidget#ParamsBody { background: %1; }")
                            .arg(QLatin1String(theme::BACKGROUND)));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(4);
    layout->addWidget(_build_key_card());
    layout->addSpacing(4);
    layout->addWidget(_build_identity_card());
    layout->addSpacing(10);
    _build_dual_row(layout);
    layout->addSpacing(18);
    layout->addWidget(_build_reset_block());
    layout->addSpacing(8);
    layout->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QFrame* SettingsWindow::_build_key_card() {
    QFrame* card = make_card(QStringLiteral("KeyCard"));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(0);
    box->addWidget(
        make_label(QStringLiteral("Touche de déclenchement"), 11, true, theme::TEXT_MAIN));
    box->addSpacing(6);
    const std::string display = values::as_text(_config->get("trigger_key_display", "Arrêt défil"));
    _hotkey_lbl = new QLabel(qs(display.empty() ? "Arrêt défil" : display), card);
    _hotkey_lbl->setFont(theme::font(18, true));
    _hotkey_lbl->setAlignment(Qt::AlignCenter);
    _hotkey_lbl->setWordWrap(true);
    _hotkey_lbl->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 4px; }")
            .arg(QLatin1String(theme::TEXT_SECONDARY), QLatin1String(theme::KEY_FIELD)));
    box->addWidget(_hotkey_lbl);
    box->addSpacing(8);
    _record_btn = new QPushButton(QStringLiteral("Changer la touche"), card);
    _record_btn->setFixedHeight(32);
    _record_btn->setCursor(Qt::PointingHandCursor);
    _record_btn->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    connect(_record_btn, &QPushButton::clicked, this, [this] { _start_record(); });
    box->addWidget(_record_btn, 0, Qt::AlignRight);
    box->addSpacing(2);
    _hk_hint = make_label(QString(), 10, false, theme::HINT, card);
    _hk_hint->setWordWrap(true);
    box->addWidget(_hk_hint);
    return card;
}

QFrame* SettingsWindow::_build_identity_card() {
    QFrame* card = make_card(QStringLiteral("IdentityCard"));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(12, 6, 12, 6);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(2);
    const std::string client = values::trim(values::as_text(_config->get("client_number")));
    const std::string dist = values::as_text(_config->get("distributor_name"));
    auto cell = [&](const QString& text, int px, bool bold, const char* colour, int row, int col) {
        QLabel* label = make_label(text, px, bold, colour, card);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setContentsMargins(col == 0 ? 4 : 8, 0, col == 0 ? 8 : 4, 0);
        grid->addWidget(label, row, col);
        return label;
    };
    cell(QStringLiteral("Numéro client"), 10, false, theme::TEXT_SECONDARY, 0, 0);
    cell(QStringLiteral("Distributeur"), 10, false, theme::TEXT_SECONDARY, 0, 1);
    _client_value_lbl =
        cell(client.empty() ? QStringLiteral("—") : qs(client), 12, true, theme::TEXT_MAIN, 1, 0);
    _dist_value_lbl = cell(dist.empty() ? QStringLiteral("Non configuré") : qs(dist), 12, true,
                           theme::TEXT_MAIN, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return card;
}

void SettingsWindow::_build_dual_row(QVBoxLayout* layout) {
    _dual_row = new QFrame;
    _dual_row->setStyleSheet(QStringLiteral("QFrame { background: transparent; }"));
    _dual_grid = new QGridLayout(_dual_row);
    _dual_grid->setContentsMargins(0, 0, 0, 0);
    _dual_grid->setSpacing(0);

    _st_card = make_card(QStringLiteral("StartupCard"));
    auto* st = new QHBoxLayout(_st_card);
    st->setContentsMargins(12, 10, 12, 10);
    st->setSpacing(8);
    _startup_title_lbl = make_label(QStringLiteral("Lancer au démarrage de Windows"), 11, true,
                                    theme::TEXT_MAIN, _st_card);
    _startup_title_lbl->setWordWrap(true);
    _startup_title_lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _startup_title_lbl->setProperty("wraplength", 280);
    st->addWidget(_startup_title_lbl, 1);
    _startup_sw = new _Switch(_st_card);
    _startup_sw->setChecked(values::truthy(_config->get("run_at_startup", true)));
    connect(_startup_sw, &QAbstractButton::clicked, this, [this] { _toggle_startup(); });
    st->addWidget(_startup_sw, 0, Qt::AlignVCenter);

    _up_card = _build_update_card();
    // Side by side until the first layout pass decides.
    _dual_grid->addWidget(_st_card, 0, 0);
    _dual_grid->addWidget(_up_card, 0, 1);
    _dual_grid->setColumnStretch(0, 1);
    _dual_grid->setColumnStretch(1, 1);
    _dual_grid->setHorizontalSpacing(12);
    layout->addWidget(_dual_row);
}

QFrame* SettingsWindow::_build_update_card() {
    QFrame* card = make_card(QStringLiteral("UpdateCard"));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(0);
    QLabel* version = make_label(QStringLiteral("Version actuelle : %1").arg(qs(_app_version)), 11,
                                 true, theme::NEUTRAL_HOVER, card);
    version->setWordWrap(true);
    box->addWidget(version);
    if (values::truthy(_config->get("beta_updates"))) {
        box->addSpacing(4);
        _beta_note_lbl =
            make_label(QStringLiteral("Canal bêta : vous recevez les builds d’essai (admin)."), 10,
                       false, theme::BETA_NOTE, card);
        _beta_note_lbl->setWordWrap(true);
        box->addWidget(_beta_note_lbl);
    }
    box->addSpacing(2);
    _upd_msg = make_label(QString(), 10, false, theme::HINT, card);
    _upd_msg->setWordWrap(true);
    box->addWidget(_upd_msg);
    box->addSpacing(8);
    auto* button = new QPushButton(QStringLiteral("Vérifier les mises à jour"), card);
    button->setObjectName(QStringLiteral("UpdateButton"));
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    connect(button, &QPushButton::clicked, this, [this] { _manual_update(); });
    box->addWidget(button, 0, Qt::AlignRight);
    box->addStretch(1);
    return card;
}

QWidget* SettingsWindow::_build_reset_block() {
    auto* block = new QWidget;
    auto* box = new QVBoxLayout(block);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(make_rule(theme::CARD_BORDER, block));
    _reset_lbl = new _ClickLabel(QStringLiteral("Réinitialisation"), block);
    _reset_lbl->setFont(theme::font(10));
    _reset_lbl->setStyleSheet(theme::label_css(QLatin1String(theme::HINT)));
    _reset_lbl->set_handler([this](Qt::KeyboardModifiers mods) {
        _prompt_reset(mods.testAnyFlags(Qt::ShiftModifier | Qt::ControlModifier));
    });
    box->addWidget(_reset_lbl, 0, Qt::AlignHCenter);
    return block;
}

// ---------------------------------------------------------------------------------------------
// Tabs and responsive layout

void SettingsWindow::_after(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, this, std::move(fn));
}

void SettingsWindow::_select_tab(const QString& name) {
    const bool about = name == ABOUT_TAB;
    _tab = about ? ABOUT_TAB : PARAMS_TAB;
    _mark_tab(_tab_params_lbl, _tab_params_bar, !about);
    _mark_tab(_tab_about_lbl, _tab_about_bar, about);
    _place_tab_frames(4);
    if (about) {
        _frm_params->hide();
        _frm_about->show();
        _about_shown_once = true;
        _load_about_distributor_logo();
        _after(50, [this] { _start_dev_logo_animation(); });
    } else {
        _frm_about->hide();
        _frm_params->show();
    }
    _after(LAYOUT_DELAY_MS, [this] { _apply_responsive_layout(); });
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _on_window_configure();
}

void SettingsWindow::_on_window_configure() {
    if (_closing) return;
    _cancel_resize_job();
    _resize_job = new QTimer(this);
    _resize_job->setSingleShot(true);
    connect(_resize_job, &QTimer::timeout, this, [this] { _apply_responsive_layout(); });
    _resize_job->start(LAYOUT_DELAY_MS);
}

void SettingsWindow::_cancel_resize_job() {
    if (!_resize_job) return;
    _resize_job->stop();
    _resize_job->deleteLater();
    _resize_job = nullptr;
}

void SettingsWindow::_apply_responsive_layout() {
    if (_resize_job) {
        _resize_job->deleteLater();
        _resize_job = nullptr;
    }
    ++_layout_pass_count;
    _layout_dual_cards();
    _layout_about_wraplengths();
}

void SettingsWindow::_layout_dual_cards() {
    if (!_dual_grid) return;
    if (layout()) layout()->activate();
    const int w = _frm_params->width();
    if (w < 48) return;
    _dual_grid->removeWidget(_st_card);
    _dual_grid->removeWidget(_up_card);
    _side_by_side = w >= NARROW_BELOW;
    if (!_side_by_side) {
        _dual_grid->setColumnStretch(0, 1);
        _dual_grid->setColumnStretch(1, 0);
        _dual_grid->setHorizontalSpacing(0);
        _dual_grid->setVerticalSpacing(10);
        _dual_grid->addWidget(_st_card, 0, 0);
        _dual_grid->addWidget(_up_card, 1, 0);
    } else {
        _dual_grid->setColumnStretch(0, 1);
        _dual_grid->setColumnStretch(1, 1);
        _dual_grid->setHorizontalSpacing(12);
        _dual_grid->setVerticalSpacing(0);
        _dual_grid->addWidget(_st_card, 0, 0);
        _dual_grid->addWidget(_up_card, 0, 1);
    }
    _dual_grid->invalidate();
    if (QWidget* body = _dual_row->parentWidget(); body && body->layout())
        body->layout()->activate();
    _dual_grid->activate();
    const int stw = _st_card->width();
    if (stw > 60) _startup_title_lbl->setProperty("wraplength", std::max(120, stw - 56));
    const int key_wrap = std::max(100, w - 36);
    _hotkey_lbl->setProperty("wraplength", key_wrap);
    // The key name wraps at the wrap length, centred in its field.
    const int extra = std::max(0, _hotkey_lbl->width() - 8 - key_wrap);
    _hotkey_lbl->setContentsMargins(extra / 2, 0, extra - extra / 2, 0);
}

// ---------------------------------------------------------------------------------------------
// Key recording

bool SettingsWindow::_recording() const {
    return _record_state->recording.load();
}

void SettingsWindow::_set_key_watch_starter_for_tests(KeyWatchStarter starter) {
    std::lock_guard lock(g_seam_mutex);
    g_key_watch_starter = std::move(starter);
}

void SettingsWindow::_start_record() {
    _record_state->recording = true;
    _record_btn->setText(QStringLiteral("Appuyez sur la touche…"));
    _record_btn->setStyleSheet(neutral_button_css(theme::ERROR, theme::ERROR_HOVER));
    _show_hint(QStringLiteral("En attente…"));
    KeyWatchStarter starter;
    {
        std::lock_guard lock(g_seam_mutex);
        starter = g_key_watch_starter;
    }
    if (!starter) starter = start_real_key_watch;
    // The watch keeps the state alive: a key pressed after the window closed is still saved.
    std::shared_ptr<RecordState> state = _record_state;
    starter([state](platform::Key key) {
        if (!state->recording.load()) return false;
        state->take_key(key);
        return false;
    });
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // The background watch sees only the keys of the table; while this window has the focus it
    // answers any other key, and takes table keys itself should the watch be unavailable.
    if (_record_state->recording.load() && !event->isAutoRepeat()) {
        if (std::optional<platform::Key> key = table_key_of(event->key()))
            _record_state->take_key(*key);
        else
            _show_hint(QStringLiteral("Touche non supportée, réessayez."));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::_show_hint(const QString& text) {
    _hk_hint->setText(text);
    _hk_hint->setStyleSheet(
        theme::label_css(QLatin1String(_hint_success ? theme::RECORD_SUCCESS : theme::HINT)));
}

void SettingsWindow::_on_key_recorded(const std::string& name, const std::string& display) {
    _hotkey_lbl->setText(qs(display));
    _record_btn->setText(QStringLiteral("Changer la touche"));
    _record_btn->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    _hint_success = true;
    _show_hint(QStringLiteral("Touche enregistrée : %1").arg(qs(display)));
    if (_on_hotkey_change) _on_hotkey_change(name);
}

// ---------------------------------------------------------------------------------------------
// Start-up, update check, reset, close

void SettingsWindow::on_key_not_saved() {
    _record_btn->setText(QStringLiteral("Changer la touche"));
    _record_btn->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    show_save_failure(
        QStringLiteral("❌  Touche non enregistrée : la configuration de ce poste "
                       "ne peut pas être écrite."));
}

void SettingsWindow::show_save_failure(const QString& text) {
    _hint_success = false;
    _hk_hint->setText(text);
    _hk_hint->setStyleSheet(theme::label_css(QLatin1String(theme::ERROR)));
}

void SettingsWindow::_toggle_startup() {
    const bool enabled = _startup_sw->isChecked();
    const auto before = _config->get("run_at_startup", true);
    _config->set("run_at_startup", enabled);
    if (!_config->save()) {
        _config->set("run_at_startup", before);
        _startup_sw->setChecked(!enabled);
        show_save_failure(
            QStringLiteral("❌  Réglage « Lancer au démarrage » non enregistré : "
                           "la configuration de ce poste ne peut pas être écrite."));
        return;
    }
    if (_on_startup_change) _on_startup_change(enabled);
}

void SettingsWindow::set_update_status(const QString& text, const QString& colour) {
    _upd_msg->setText(text);
    _upd_msg->setStyleSheet(theme::label_css(colour));
}

void SettingsWindow::post_update_status(QPointer<QWidget> window, std::string text,
                                        std::string colour) {
    ui_post::post([window, text = std::move(text), colour = std::move(colour)] {
        if (auto* settings = qobject_cast<SettingsWindow*>(window.data()))
            settings->set_update_status(qs(text), qs(colour));
    });
}

void SettingsWindow::_manual_update() {
    set_update_status(QStringLiteral("Vérification en cours…"), QLatin1String(theme::HINT));
    if (_on_check_update) _on_check_update(this);
}

void SettingsWindow::_set_next_answers_for_tests(std::deque<bool> answers) {
    std::lock_guard lock(g_seam_mutex);
    g_next_answers = std::move(answers);
    g_asked.clear();
}

std::vector<SettingsWindow::Question> SettingsWindow::_asked_questions_for_tests() {
    std::lock_guard lock(g_seam_mutex);
    return g_asked;
}

bool SettingsWindow::_ask_yes_no(const QString& title, const QString& text) {
    {
        std::lock_guard lock(g_seam_mutex);
        if (!g_next_answers.empty()) {
            const bool answer = g_next_answers.front();
            g_next_answers.pop_front();
            g_asked.push_back({title, text});
            return answer;
        }
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    // The program speaks French; the toolkit's standard buttons would read "Yes" / "No".
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Oui"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Non"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SettingsWindow::_prompt_reset(bool developer_manual_first_launch) {
    if (!_on_reconfigure || _closing) return;
    const bool yes =
        developer_manual_first_launch
            ? _ask_yes_no(QStringLiteral("Réinitialisation (mode développeur)"),
                          QStringLiteral("Réinitialisation en mode développeur : la configuration "
                                         "locale sera effacée et le logiciel redémarrera.\n\n"
                                         "Aucune migration Velorin 1, ni lecture Trevani / partage "
                                         "serveur ne sera tentée — vous pourrez saisir le "
                                         "distributeur et le numéro client.\n\nContinuer ?"))
            : _ask_yes_no(QStringLiteral("Réinitialiser le logiciel"),
                          QStringLiteral("Cette action va supprimer la configuration locale puis "
                                         "redémarrer Velorin2.\n\nVoulez-vous continuer ?"));
    if (!yes) return;
    ReconfigureCallback callback = _on_reconfigure;
    _on_close();
    // The controller runs once the window is gone.
    QMetaObject::invokeMethod(
        qApp,
        [callback, developer_manual_first_launch] { callback(developer_manual_first_launch); },
        Qt::QueuedConnection);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    _on_close();
    event->accept();
}

void SettingsWindow::_on_close() {
    _cancel_resize_job();
    _cancel_dev_logo_animation();
    if (_closing) return;
    _closing = true;
    hide();
    deleteLater();
}
