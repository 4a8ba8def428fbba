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
#include "core/json_fields.h"
#include "platform/thread_name.h"
#include "service/hotkey_listener.h"
#include "ui/gui_thread.h"
#include "ui/resources.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/theme.h"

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
    label->setTextFormat(Qt::PlainText);  // names and statuses may come from the service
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
        const std::string key_before = config->trigger_key();
        const std::string display_before = config->trigger_key_display();
        config->set_trigger_key(std::string(name), display);
        if (!config->save()) {
            config->set_trigger_key(key_before, display_before);
            gui_thread::post(window, [](SettingsWindow& w) { w.on_key_not_saved(); });
            return true;
        }
        gui_thread::post(window, [name = std::string(name), display](SettingsWindow& w) {
            w.on_key_recorded(name, display);
        });
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Free helpers and small widgets

QString scroll_area_css() {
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

QRect fit_and_center_rect(int sw, int sh, int pref_w, int pref_h, int min_w, int min_h) {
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

void fit_and_center(QWidget* win, int pref_w, int pref_h, int min_w, int min_h,
                    std::optional<QSize> screen) {
    if (!win) return;
    QSize size = screen.value_or(QSize());
    if (!screen) {
        QScreen* s = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
        size = s ? s->geometry().size() : QSize(pref_w + 64, pref_h + 64);
    }
    win->setGeometry(
        fit_and_center_rect(size.width(), size.height(), pref_w, pref_h, min_w, min_h));
}

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && handler_) {
        handler_(event->modifiers());
        return;  // the handler may have destroyed the window
    }
    QLabel::mousePressEvent(event);
}

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize Switch::sizeHint() const {
    return QSize(44, 22);
}

void Switch::paintEvent(QPaintEvent*) {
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
      config_(std::move(config)),
      app_version_(std::move(app_version)),
      on_hotkey_change_(std::move(on_hotkey_change)),
      on_startup_change_(std::move(on_startup_change)),
      on_check_update_(std::move(on_check_update)),
      on_reconfigure_(std::move(on_reconfigure)),
      record_state_(std::make_shared<RecordState>()) {
    record_state_->config = config_;
    record_state_->window = this;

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
    root->addWidget(build_tab_header());
    root->addWidget(make_rule(theme::SEPARATOR, this));

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("SettingsContent"));
    content_->setAttribute(Qt::WA_StyledBackground, true);
    content_->setStyleSheet(QStringLiteral("QWidget#SettingsContent { background: %1; }")
                                .arg(QLatin1String(theme::BACKGROUND)));
    content_grid_ = new QGridLayout(content_);
    content_grid_->setSpacing(0);
    root->addWidget(content_, 1);

    frm_params = build_params(content_);
    frm_about = new QWidget(content_);
    build_about(frm_about);
    content_grid_->addWidget(frm_params, 0, 0);
    content_grid_->addWidget(frm_about, 0, 0);
    content_grid_->setRowStretch(0, 1);
    content_grid_->setColumnStretch(0, 1);
    place_tab_frames(6);
    frm_about->hide();
    tab_ = PARAMS_TAB;
    mark_tab(tab_params_lbl, tab_params_bar_, true);
    mark_tab(tab_about_lbl, tab_about_bar_, false);

    fit_and_center(this, PREF_W, PREF_H, MIN_W, MIN_H);
}

SettingsWindow::~SettingsWindow() {
    cancel_resize_job();
    cancel_dev_logo_animation();
}

QWidget* SettingsWindow::build_tab_header() {
    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("TabHeader"));
    band->setStyleSheet(
        QStringLiteral("QFrame#TabHeader { background: %1; border: none; }").arg(theme::CARD));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(16, 8, 16, 6);
    row->setSpacing(28);
    auto add_tab = [&](const QString& name, ClickLabel*& label, QFrame*& bar) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        label = new ClickLabel(name, band);
        label->setFont(theme::font(13));
        label->set_handler([this, name](Qt::KeyboardModifiers) { select_tab(name); });
        bar = new QFrame(band);
        bar->setFixedHeight(2);
        column->addWidget(label);
        column->addWidget(bar);
        row->addLayout(column);
    };
    add_tab(PARAMS_TAB, tab_params_lbl, tab_params_bar_);
    add_tab(ABOUT_TAB, tab_about_lbl, tab_about_bar_);
    row->addStretch(1);
    return band;
}

void SettingsWindow::mark_tab(ClickLabel* label, QFrame* underline, bool selected) {
    label->setFont(theme::font(13, selected));
    label->setStyleSheet(
        theme::label_css(QLatin1String(selected ? theme::TAB_SELECTED : theme::TEXT_SECONDARY)));
    underline->setStyleSheet(QStringLiteral("background: %1; border: none; border-radius: 1px;")
                                 .arg(QLatin1String(selected ? theme::ACCENT : theme::SEPARATOR)));
}

void SettingsWindow::place_tab_frames(int top) {
    content_grid_->setContentsMargins(14, top, 14, 10);
}

QWidget* SettingsWindow::build_params(QWidget* parent) {
    // A window smaller than the tab's content scrolls instead of squeezing the cards together.
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(scroll_area_css());
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("ParamsBody"));
    body->setStyleSheet(QStringLiteral("QWidget#ParamsBody { background: %1; }")
                            .arg(QLatin1String(theme::BACKGROUND)));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(4);
    layout->addWidget(build_key_card());
    layout->addSpacing(4);
    layout->addWidget(build_identity_card());
    layout->addSpacing(10);
    build_dual_row(layout);
    layout->addSpacing(18);
    layout->addWidget(build_reset_block());
    layout->addSpacing(8);
    layout->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QFrame* SettingsWindow::build_key_card() {
    QFrame* card = make_card(QStringLiteral("KeyCard"));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(0);
    box->addWidget(
        make_label(QStringLiteral("Touche de déclenchement"), 11, true, theme::TEXT_MAIN));
    box->addSpacing(6);
    const std::string display = config_->trigger_key_display();
    hotkey_lbl = new QLabel(qs(display.empty() ? "Arrêt défil" : display), card);
    hotkey_lbl->setTextFormat(Qt::PlainText);
    hotkey_lbl->setFont(theme::font(18, true));
    hotkey_lbl->setAlignment(Qt::AlignCenter);
    hotkey_lbl->setWordWrap(true);
    hotkey_lbl->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 4px; }")
            .arg(QLatin1String(theme::TEXT_SECONDARY), QLatin1String(theme::KEY_FIELD)));
    box->addWidget(hotkey_lbl);
    box->addSpacing(8);
    record_btn = new QPushButton(QStringLiteral("Changer la touche"), card);
    record_btn->setFixedHeight(32);
    record_btn->setCursor(Qt::PointingHandCursor);
    record_btn->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    connect(record_btn, &QPushButton::clicked, this, [this] { start_record(); });
    box->addWidget(record_btn, 0, Qt::AlignRight);
    box->addSpacing(2);
    hk_hint = make_label(QString(), 10, false, theme::HINT, card);
    hk_hint->setWordWrap(true);
    box->addWidget(hk_hint);
    return card;
}

QFrame* SettingsWindow::build_identity_card() {
    QFrame* card = make_card(QStringLiteral("IdentityCard"));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(12, 6, 12, 6);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(2);
    const std::string client = values::trim(config_->client_number());
    const std::string dist = config_->distributor_name();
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
    client_value_lbl =
        cell(client.empty() ? QStringLiteral("—") : qs(client), 12, true, theme::TEXT_MAIN, 1, 0);
    dist_value_lbl = cell(dist.empty() ? QStringLiteral("Non configuré") : qs(dist), 12, true,
                          theme::TEXT_MAIN, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return card;
}

void SettingsWindow::build_dual_row(QVBoxLayout* layout) {
    dual_row = new QFrame;
    dual_row->setStyleSheet(QStringLiteral("QFrame { background: transparent; }"));
    dual_grid_ = new QGridLayout(dual_row);
    dual_grid_->setContentsMargins(0, 0, 0, 0);
    dual_grid_->setSpacing(0);

    st_card = make_card(QStringLiteral("StartupCard"));
    auto* st = new QHBoxLayout(st_card);
    st->setContentsMargins(12, 10, 12, 10);
    st->setSpacing(8);
    startup_title_lbl = make_label(QStringLiteral("Lancer au démarrage de Windows"), 11, true,
                                   theme::TEXT_MAIN, st_card);
    startup_title_lbl->setWordWrap(true);
    startup_title_lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    startup_title_lbl->setProperty("wraplength", 280);
    st->addWidget(startup_title_lbl, 1);
    startup_sw = new Switch(st_card);
    startup_sw->setChecked(config_->run_at_startup());
    connect(startup_sw, &QAbstractButton::clicked, this, [this] { toggle_startup(); });
    st->addWidget(startup_sw, 0, Qt::AlignVCenter);

    up_card = build_update_card();
    // Side by side until the first layout pass decides.
    dual_grid_->addWidget(st_card, 0, 0);
    dual_grid_->addWidget(up_card, 0, 1);
    dual_grid_->setColumnStretch(0, 1);
    dual_grid_->setColumnStretch(1, 1);
    dual_grid_->setHorizontalSpacing(12);
    layout->addWidget(dual_row);
}

QFrame* SettingsWindow::build_update_card() {
    QFrame* card = make_card(QStringLiteral("UpdateCard"));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(0);
    QLabel* version = make_label(QStringLiteral("Version actuelle : %1").arg(qs(app_version_)), 11,
                                 true, theme::NEUTRAL_HOVER, card);
    version->setWordWrap(true);
    box->addWidget(version);
    if (config_->beta_updates()) {
        box->addSpacing(4);
        beta_note_lbl =
            make_label(QStringLiteral("Canal bêta : vous recevez les builds d’essai (admin)."), 10,
                       false, theme::BETA_NOTE, card);
        beta_note_lbl->setWordWrap(true);
        box->addWidget(beta_note_lbl);
    }
    box->addSpacing(2);
    upd_msg = make_label(QString(), 10, false, theme::HINT, card);
    upd_msg->setWordWrap(true);
    box->addWidget(upd_msg);
    box->addSpacing(8);
    auto* button = new QPushButton(QStringLiteral("Vérifier les mises à jour"), card);
    button->setObjectName(QStringLiteral("UpdateButton"));
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    connect(button, &QPushButton::clicked, this, [this] { manual_update(); });
    box->addWidget(button, 0, Qt::AlignRight);
    box->addStretch(1);
    return card;
}

QWidget* SettingsWindow::build_reset_block() {
    auto* block = new QWidget;
    auto* box = new QVBoxLayout(block);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(make_rule(theme::CARD_BORDER, block));
    reset_lbl = new ClickLabel(QStringLiteral("Réinitialisation"), block);
    reset_lbl->setFont(theme::font(10));
    reset_lbl->setStyleSheet(theme::label_css(QLatin1String(theme::HINT)));
    reset_lbl->set_handler([this](Qt::KeyboardModifiers mods) {
        prompt_reset(mods.testAnyFlags(Qt::ShiftModifier | Qt::ControlModifier));
    });
    box->addWidget(reset_lbl, 0, Qt::AlignHCenter);
    return block;
}

// ---------------------------------------------------------------------------------------------
// Tabs and responsive layout

void SettingsWindow::after(int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, this, std::move(fn));
}

void SettingsWindow::select_tab(const QString& name) {
    const bool about = name == ABOUT_TAB;
    tab_ = about ? ABOUT_TAB : PARAMS_TAB;
    mark_tab(tab_params_lbl, tab_params_bar_, !about);
    mark_tab(tab_about_lbl, tab_about_bar_, about);
    place_tab_frames(4);
    if (about) {
        frm_params->hide();
        frm_about->show();
        about_shown_once = true;
        load_about_distributor_logo();
        after(50, [this] { start_dev_logo_animation(); });
    } else {
        frm_about->hide();
        frm_params->show();
    }
    after(LAYOUT_DELAY_MS, [this] { apply_responsive_layout(); });
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    on_window_configure();
}

void SettingsWindow::on_window_configure() {
    if (closing_) return;
    cancel_resize_job();
    resize_job_ = new QTimer(this);
    resize_job_->setSingleShot(true);
    connect(resize_job_, &QTimer::timeout, this, [this] { apply_responsive_layout(); });
    resize_job_->start(LAYOUT_DELAY_MS);
}

void SettingsWindow::cancel_resize_job() {
    if (!resize_job_) return;
    resize_job_->stop();
    resize_job_->deleteLater();
    resize_job_ = nullptr;
}

void SettingsWindow::apply_responsive_layout() {
    if (resize_job_) {
        resize_job_->deleteLater();
        resize_job_ = nullptr;
    }
    ++layout_pass_count_;
    layout_dual_cards();
    layout_about_wraplengths();
}

void SettingsWindow::layout_dual_cards() {
    if (!dual_grid_) return;
    if (layout()) layout()->activate();
    const int w = frm_params->width();
    if (w < 48) return;
    dual_grid_->removeWidget(st_card);
    dual_grid_->removeWidget(up_card);
    side_by_side_ = w >= NARROW_BELOW;
    if (!side_by_side_) {
        dual_grid_->setColumnStretch(0, 1);
        dual_grid_->setColumnStretch(1, 0);
        dual_grid_->setHorizontalSpacing(0);
        dual_grid_->setVerticalSpacing(10);
        dual_grid_->addWidget(st_card, 0, 0);
        dual_grid_->addWidget(up_card, 1, 0);
    } else {
        dual_grid_->setColumnStretch(0, 1);
        dual_grid_->setColumnStretch(1, 1);
        dual_grid_->setHorizontalSpacing(12);
        dual_grid_->setVerticalSpacing(0);
        dual_grid_->addWidget(st_card, 0, 0);
        dual_grid_->addWidget(up_card, 0, 1);
    }
    dual_grid_->invalidate();
    if (QWidget* body = dual_row->parentWidget(); body && body->layout())
        body->layout()->activate();
    dual_grid_->activate();
    const int stw = st_card->width();
    if (stw > 60) startup_title_lbl->setProperty("wraplength", std::max(120, stw - 56));
    const int key_wrap = std::max(100, w - 36);
    hotkey_lbl->setProperty("wraplength", key_wrap);
    // The key name wraps at the wrap length, centred in its field.
    const int extra = std::max(0, hotkey_lbl->width() - 8 - key_wrap);
    hotkey_lbl->setContentsMargins(extra / 2, 0, extra - extra / 2, 0);
}

// ---------------------------------------------------------------------------------------------
// Key recording

bool SettingsWindow::recording() const {
    return record_state_->recording.load();
}

void SettingsWindow::set_key_watch_starter_for_tests(KeyWatchStarter starter) {
    std::lock_guard lock(g_seam_mutex);
    g_key_watch_starter = std::move(starter);
}

void SettingsWindow::start_record() {
    record_state_->recording = true;
    record_btn->setText(QStringLiteral("Appuyez sur la touche…"));
    record_btn->setStyleSheet(neutral_button_css(theme::ERROR, theme::ERROR_HOVER));
    show_hint(QStringLiteral("En attente…"));
    KeyWatchStarter starter;
    {
        std::lock_guard lock(g_seam_mutex);
        starter = g_key_watch_starter;
    }
    if (!starter) starter = start_real_key_watch;
    // The watch keeps the state alive: a key pressed after the window closed is still saved.
    std::shared_ptr<RecordState> state = record_state_;
    starter([state](platform::Key key) {
        if (!state->recording.load()) return false;
        state->take_key(key);
        return false;
    });
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // The background watch sees only the keys of the table; while this window has the focus it
    // answers any other key, and takes table keys itself should the watch be unavailable.
    if (record_state_->recording.load() && !event->isAutoRepeat()) {
        if (std::optional<platform::Key> key = table_key_of(event->key()))
            record_state_->take_key(*key);
        else
            show_hint(QStringLiteral("Touche non supportée, réessayez."));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::show_hint(const QString& text) {
    hk_hint->setText(text);
    hk_hint->setStyleSheet(
        theme::label_css(QLatin1String(hint_success_ ? theme::RECORD_SUCCESS : theme::HINT)));
}

void SettingsWindow::on_key_recorded(const std::string& name, const std::string& display) {
    hotkey_lbl->setText(qs(display));
    record_btn->setText(QStringLiteral("Changer la touche"));
    record_btn->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    hint_success_ = true;
    show_hint(QStringLiteral("Touche enregistrée : %1").arg(qs(display)));
    if (on_hotkey_change_) on_hotkey_change_(name);
}

// ---------------------------------------------------------------------------------------------
// Start-up, update check, reset, close

void SettingsWindow::on_key_not_saved() {
    record_btn->setText(QStringLiteral("Changer la touche"));
    record_btn->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    show_save_failure(
        QStringLiteral("❌  Touche non enregistrée : la configuration de ce poste "
                       "ne peut pas être écrite."));
}

void SettingsWindow::show_save_failure(const QString& text) {
    hint_success_ = false;
    hk_hint->setText(text);
    hk_hint->setStyleSheet(theme::label_css(QLatin1String(theme::ERROR)));
}

void SettingsWindow::toggle_startup() {
    const bool enabled = startup_sw->isChecked();
    const bool before = config_->run_at_startup();
    config_->set_run_at_startup(enabled);
    if (!config_->save()) {
        config_->set_run_at_startup(before);
        startup_sw->setChecked(!enabled);
        show_save_failure(
            QStringLiteral("❌  Réglage « Lancer au démarrage » non enregistré : "
                           "la configuration de ce poste ne peut pas être écrite."));
        return;
    }
    if (on_startup_change_) on_startup_change_(enabled);
}

void SettingsWindow::set_update_status(const QString& text, const QString& colour) {
    upd_msg->setText(text);
    upd_msg->setStyleSheet(theme::label_css(colour));
}

void SettingsWindow::post_update_status(QPointer<QWidget> window, std::string text,
                                        std::string colour) {
    gui_thread::post(window, [text = std::move(text), colour = std::move(colour)](QWidget& w) {
        if (auto* settings = qobject_cast<SettingsWindow*>(&w))
            settings->set_update_status(qs(text), qs(colour));
    });
}

void SettingsWindow::manual_update() {
    set_update_status(QStringLiteral("Vérification en cours…"), QLatin1String(theme::HINT));
    if (on_check_update_) on_check_update_(this);
}

void SettingsWindow::set_next_answers_for_tests(std::deque<bool> answers) {
    std::lock_guard lock(g_seam_mutex);
    g_next_answers = std::move(answers);
    g_asked.clear();
}

std::vector<SettingsWindow::Question> SettingsWindow::asked_questions_for_tests() {
    std::lock_guard lock(g_seam_mutex);
    return g_asked;
}

bool SettingsWindow::ask_yes_no(const QString& title, const QString& text) {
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

void SettingsWindow::prompt_reset(bool developer_manual_first_launch) {
    if (!on_reconfigure_ || closing_) return;
    const bool yes =
        developer_manual_first_launch
            ? ask_yes_no(QStringLiteral("Réinitialisation (mode développeur)"),
                         QStringLiteral("Réinitialisation en mode développeur : la configuration "
                                        "locale sera effacée et le logiciel redémarrera.\n\n"
                                        "Aucune migration Velorin 1, ni lecture Trevani / partage "
                                        "serveur ne sera tentée — vous pourrez saisir le "
                                        "distributeur et le numéro client.\n\nContinuer ?"))
            : ask_yes_no(QStringLiteral("Réinitialiser le logiciel"),
                         QStringLiteral("Cette action va supprimer la configuration locale puis "
                                        "redémarrer Velorin2.\n\nVoulez-vous continuer ?"));
    if (!yes) return;
    ReconfigureCallback callback = on_reconfigure_;
    on_close();
    // The controller runs once the window is gone.
    gui_thread::post(QCoreApplication::instance(), [callback, developer_manual_first_launch] {
        callback(developer_manual_first_launch);
    });
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    on_close();
    event->accept();
}

void SettingsWindow::on_close() {
    cancel_resize_job();
    cancel_dev_logo_animation();
    if (closing_) return;
    closing_ = true;
    hide();
    deleteLater();
}
