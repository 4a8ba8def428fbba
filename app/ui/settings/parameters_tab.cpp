/*
 * Builds the settings page and turns its clicks into configuration changes or signals.
 * apply_policies() brings the widgets in line with the configuration and its locks. Recording a
 * key runs on two routes, a background watch and the window's own key events; both end in
 * RecordState::take_key(), where an atomic flag lets one of them win, and the result is posted
 * back to the tab. Settings are changed in memory, saved, and put back if saving fails; the change
 * signal follows a successful save.
 */
#include "ui/settings/parameters_tab.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/qt_text.h"
#include "platform/thread_name.h"
#include "service/hotkey_listener.h"
#include "ui/gui_thread.h"
#include "ui/settings/outbox_card.h"
#include "ui/theme.h"
#include "ui/widgets/click_label.h"
#include "ui/widgets/managed_note.h"
#include "ui/widgets/rule.h"
#include "ui/widgets/switch.h"

namespace {

// Compared with the tab's width in layout_cards(): at 499 px the two cards are stacked, at 500 px
// they stand side by side.
constexpr int NARROW_BELOW = 500;

// Guards the starter below, which tests replace and start_record() reads.
std::mutex g_starter_mutex;
ParametersTab::KeyWatchStarter g_key_watch_starter;

QString neutral_button_css(const char* colour, const char* hover) {
    return theme::button_style(QLatin1String(colour), QLatin1String(hover),
                               QLatin1String(theme::ON_ACCENT), 11, false, 6);
}

QFrame* make_card(const QString& name) {
    auto* card = new QFrame;
    card->setObjectName(name);
    // The selector names this one frame, so frames nested in the card do not inherit its border
    // and background. The name must therefore match the object name set above.
    card->setStyleSheet(theme::card_style(QStringLiteral("QFrame#") + name, 8));
    return card;
}

// The real background watch: a detached thread that owns its hook until the watch ends.
void start_real_key_watch(std::function<bool(platform::Key)> on_key) {
    // Nothing joins this thread, so it must own what it uses; the callback is moved into it for
    // that reason.
    platform::start_detached_thread("KeyRecord", [on_key = std::move(on_key)] {
        std::vector<platform::Key> keys;
        for (const auto& entry : KEY_MAP) keys.push_back(entry.second);
        // The hook's callback has to stop the hook, which does not exist yet while its arguments
        // are built. The pointer is filled in before run() starts.
        platform::KeyboardHook* self = nullptr;
        platform::KeyboardHook hook(keys, [&self, &on_key](platform::Key key) {
            if (!on_key(key) && self) self->stop();
        });
        self = &hook;
        // run() returning false after a requested stop is no failure, so that case is not logged.
        if (!hook.run() && !hook.stop_requested())
            logging::warning(logging::Area::Settings,
                             "Écoute du clavier impossible : " + hook.last_error());
    });
}

// The key shown: the stored display name, unless a policy decided the key.
QString trigger_key_text(const ConfigManager& config) {
    const policy::Resolved key = config.resolved(settings::TRIGGER_KEY);
    const std::string name = key.value.is_string() ? key.value.get<std::string>() : std::string();
    // The stored display name belongs to the key the user recorded. When the key comes from
    // another source, the text is derived from the key's own name instead.
    if (key.source != policy::Source::UserSetting && key.source != policy::Source::Default) {
        if (name == NO_TRIGGER_KEY) return QStringLiteral("Aucune");
        if (const std::string_view display = key_display_name(name); !display.empty())
            return to_qstring(std::string(display));
    }
    const std::string display = config.value(settings::TRIGGER_KEY_DISPLAY);
    return to_qstring(display.empty() ? "Arrêt défil" : display);
}

// Translates a Qt key code to the platform key, or nullopt when the key cannot be a trigger. A new
// trigger key needs a case here as well, or pressing it in the focused window during a wait shows
// the "non supportée" hint.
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
struct ParametersTab::RecordState {
    // True while a wait is open. Both the watch thread and the GUI thread may end the wait, hence
    // the atomic.
    std::atomic<bool> recording{false};
    std::shared_ptr<ConfigManager> config;
    QPointer<ParametersTab> tab;

    // Name and display text are set together so that they keep describing the same key. This
    // changes memory; the caller decides about save().
    void set_trigger_key(const std::string& key_name, const std::string& display) {
        config->set(settings::TRIGGER_KEY, key_name);
        config->set(settings::TRIGGER_KEY_DISPLAY, display);
    }

    // Any thread. Saves the key once, however many watches see it; false when the wait is over.
    bool take_key(platform::Key key) {
        std::string_view name = name_for_key(key);
        bool expected = true;
        // The exchange from true to false succeeds for one caller. If the watch and the focused
        // window report the same press, the second finds false and leaves without saving. The flag
        // falls before the save, so a failed save ends the wait too.
        if (!recording.compare_exchange_strong(expected, false)) return false;
        // Locked while the wait ran: the administrator's key stays.
        if (config->locked(settings::TRIGGER_KEY.name)) {
            gui_thread::post(tab, [](ParametersTab& t) { t.apply_policies(); });
            return true;
        }
        std::string display(key_display_name(name));
        // A key without a display name is shown under its internal name.
        if (display.empty()) display = std::string(name);
        // Kept so that a failed save can put both values back, and memory does not hold a key that
        // is not on disk.
        const std::string key_before = config->value(settings::TRIGGER_KEY);
        const std::string display_before = config->value(settings::TRIGGER_KEY_DISPLAY);
        set_trigger_key(std::string(name), display);
        if (!config->save()) {
            set_trigger_key(key_before, display_before);
            gui_thread::post(tab, [](ParametersTab& t) { t.on_key_not_saved(); });
            return true;
        }
        // The lambda carries its own strings, because name and display are locals that end with
        // this call.
        gui_thread::post(tab, [name = std::string(name), display](ParametersTab& t) {
            t.on_key_recorded(name, display);
        });
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Construction

ParametersTab::ParametersTab(std::shared_ptr<ConfigManager> config, const std::string& app_version,
                             QWidget* parent)
    : QWidget(parent), config_(std::move(config)), record_state_(std::make_shared<RecordState>()) {
    setObjectName(QStringLiteral("parametersTab"));
    // The state gets its configuration and tab here, before a click can start a watch that uses
    // them.
    record_state_->config = config_;
    record_state_->tab = this;

    // A window smaller than the tab's content scrolls instead of squeezing the cards together.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the viewport, so with the horizontal bar off the labels wrap
    // instead of being cut.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(theme::scroll_area_css());
    outer->addWidget(scroll);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("paramsBody"));
    body->setStyleSheet(QStringLiteral("QWidget#paramsBody { background: %1; }")
                            .arg(QLatin1String(theme::BACKGROUND)));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(4);
    layout->addWidget(build_key_card());
    layout->addSpacing(4);
    layout->addWidget(build_identity_card());
    layout->addSpacing(10);
    build_dual_row(layout, app_version);
    outbox_card_ = new OutboxCard(this);
    layout->addWidget(outbox_card_);
    layout->addSpacing(18);
    layout->addWidget(build_reset_block());
    layout->addSpacing(8);
    // Takes the spare height, so the cards stay at the top of a tall window.
    layout->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    // Comes last because it writes to the label, switch, buttons and notes created by the build
    // functions above.
    apply_policies();
}

// Can be called again whenever the rules may have changed; it reads values and locks afresh and
// leaves the configuration alone.
void ParametersTab::apply_policies() {
    const bool key_locked = config_->locked(settings::TRIGGER_KEY.name);
    // exchange() tells whether a wait was open. A lock that arrives during the wait ends it and
    // clears the hint; without a wait the hint keeps its last message.
    if (key_locked && record_state_->recording.exchange(false)) {
        set_record_button_waiting(false);
        show_hint(QString());
    }
    hotkey_label_->setText(trigger_key_text(*config_));
    set_managed(record_button_, key_note_, key_locked);
    startup_switch_->setChecked(config_->value(settings::RUN_AT_STARTUP));
    set_managed(startup_switch_, startup_note_, config_->locked(settings::RUN_AT_STARTUP.name));
    set_managed(update_button_, update_note_, !config_->updates_allowed());
    set_managed(reset_label_, reset_note_, !config_->reset_allowed());
}

ParametersTab::~ParametersTab() = default;

QFrame* ParametersTab::build_key_card() {
    QFrame* card = make_card(QStringLiteral("keyCard"));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(0);
    box->addWidget(theme::make_label(QStringLiteral("Touche de déclenchement"), 11, true,
                                     QLatin1String(theme::TEXT_MAIN)));
    box->addSpacing(6);
    hotkey_label_ = new QLabel(trigger_key_text(*config_), card);
    hotkey_label_->setObjectName(QStringLiteral("hotkeyLabel"));
    // The text comes from the configuration, so it is shown literally and not interpreted as rich
    // text.
    hotkey_label_->setTextFormat(Qt::PlainText);
    hotkey_label_->setFont(theme::font(18, true));
    hotkey_label_->setAlignment(Qt::AlignCenter);
    hotkey_label_->setWordWrap(true);
    hotkey_label_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 4px; }")
            .arg(QLatin1String(theme::KEY_TEXT), QLatin1String(theme::KEY_FIELD)));
    box->addWidget(hotkey_label_);
    box->addSpacing(8);
    record_button_ = new QPushButton(QStringLiteral("Changer la touche"), card);
    record_button_->setObjectName(QStringLiteral("recordButton"));
    record_button_->setFixedHeight(32);
    record_button_->setCursor(Qt::PointingHandCursor);
    set_record_button_waiting(false);
    connect(record_button_, &QPushButton::clicked, this, [this] { start_record(); });
    box->addWidget(record_button_, 0, Qt::AlignRight);
    box->addSpacing(2);
    hotkey_hint_ = theme::make_label(QString(), 10, false, QLatin1String(theme::HINT_TEXT), card);
    hotkey_hint_->setObjectName(QStringLiteral("hotkeyHint"));
    hotkey_hint_->setWordWrap(true);
    box->addWidget(hotkey_hint_);
    key_note_ = make_managed_note(card);
    key_note_->setAlignment(Qt::AlignRight);
    box->addWidget(key_note_);
    return card;
}

// The values are read once while the card is built; apply_policies() does not refresh them.
QFrame* ParametersTab::build_identity_card() {
    QFrame* card = make_card(QStringLiteral("identityCard"));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(12, 6, 12, 6);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(2);
    // Trimmed so that a number made of blanks counts as empty and shows the dash.
    const std::string client = json_fields::trim(config_->value(settings::CLIENT_NUMBER));
    const std::string dist = config_->value(settings::DISTRIBUTOR_NAME);
    auto cell = [&](const QString& text, int px, bool bold, const char* colour, int row, int col) {
        QLabel* label = theme::make_label(text, px, bold, QLatin1String(colour), card);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        // With the width hint ignored, a long distributor name cannot push its column wider than
        // the other; it wraps instead.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Mirrors the margins of the two columns: 4 px at the outer edges and 8 px on each side of
        // the middle, so 16 px between the texts.
        label->setContentsMargins(col == 0 ? 4 : 8, 0, col == 0 ? 8 : 4, 0);
        grid->addWidget(label, row, col);
        return label;
    };
    cell(QStringLiteral("Numéro client"), 10, false, theme::TEXT_SECONDARY, 0, 0);
    cell(QStringLiteral("Distributeur"), 10, false, theme::TEXT_SECONDARY, 0, 1);
    cell(client.empty() ? QStringLiteral("—") : to_qstring(client), 12, true, theme::TEXT_MAIN, 1,
         0)
        ->setObjectName(QStringLiteral("clientValue"));
    cell(dist.empty() ? QStringLiteral("Non configuré") : to_qstring(dist), 12, true,
         theme::TEXT_MAIN, 1, 1)
        ->setObjectName(QStringLiteral("distributorValue"));
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return card;
}

// Creates the start-up and update cards in a grid of their own, which layout_cards() rearranges
// later without touching the rest of the page.
void ParametersTab::build_dual_row(QVBoxLayout* layout, const std::string& app_version) {
    dual_row_ = new QFrame;
    dual_row_->setObjectName(QStringLiteral("dualRow"));
    dual_row_->setStyleSheet(QStringLiteral("QFrame { background: transparent; }"));
    dual_grid_ = new QGridLayout(dual_row_);
    dual_grid_->setContentsMargins(0, 0, 0, 0);
    dual_grid_->setSpacing(0);

    startup_card_ = make_card(QStringLiteral("startupCard"));
    auto* st = new QHBoxLayout(startup_card_);
    st->setContentsMargins(12, 10, 12, 10);
    st->setSpacing(8);
    startup_title_label_ = theme::make_label(QStringLiteral("Lancer au démarrage de Windows"), 11,
                                             true, QLatin1String(theme::TEXT_MAIN), startup_card_);
    startup_title_label_->setObjectName(QStringLiteral("startupTitle"));
    startup_title_label_->setWordWrap(true);
    startup_title_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* title_column = new QVBoxLayout;
    title_column->setSpacing(2);
    title_column->addWidget(startup_title_label_);
    startup_note_ = make_managed_note(startup_card_);
    title_column->addWidget(startup_note_);
    st->addLayout(title_column, 1);
    startup_switch_ = new Switch(startup_card_);
    startup_switch_->setObjectName(QStringLiteral("startupSwitch"));
    // Gives the switch a name for screen readers, taken from the title so that both stay the same.
    startup_switch_->setAccessibleName(startup_title_label_->text());
    startup_switch_->setChecked(config_->value(settings::RUN_AT_STARTUP));
    // clicked comes from the user and not from setChecked(), so the calls that put the switch back
    // do not run toggle_startup() again.
    connect(startup_switch_, &QAbstractButton::clicked, this, [this] { toggle_startup(); });
    st->addWidget(startup_switch_, 0, Qt::AlignVCenter);

    update_card_ = build_update_card(app_version);
    // Side by side until the first layout pass decides.
    dual_grid_->addWidget(startup_card_, 0, 0);
    dual_grid_->addWidget(update_card_, 0, 1);
    dual_grid_->setColumnStretch(0, 1);
    dual_grid_->setColumnStretch(1, 1);
    dual_grid_->setHorizontalSpacing(12);
    layout->addWidget(dual_row_);
}

QFrame* ParametersTab::build_update_card(const std::string& app_version) {
    QFrame* card = make_card(QStringLiteral("updateCard"));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(0);
    QLabel* version =
        theme::make_label(QStringLiteral("Version actuelle : %1").arg(to_qstring(app_version)), 11,
                          true, QLatin1String(theme::NEUTRAL_HOVER), card);
    version->setWordWrap(true);
    box->addWidget(version);
    update_note_ = make_managed_note(card);
    box->addWidget(update_note_);
    // Decided once at construction: changing the setting later does not add or remove this note on
    // an existing tab.
    if (config_->value(settings::BETA_UPDATES)) {
        box->addSpacing(4);
        QLabel* beta_note = theme::make_label(
            QStringLiteral("Canal bêta : vous recevez les builds d’essai (admin)."), 10, false,
            QLatin1String(theme::BETA_NOTE), card);
        beta_note->setObjectName(QStringLiteral("betaNote"));
        beta_note->setWordWrap(true);
        box->addWidget(beta_note);
    }
    box->addSpacing(2);
    update_message_ =
        theme::make_label(QString(), 10, false, QLatin1String(theme::HINT_TEXT), card);
    update_message_->setObjectName(QStringLiteral("updateStatus"));
    update_message_->setWordWrap(true);
    box->addWidget(update_message_);
    box->addSpacing(8);
    update_button_ = new QPushButton(QStringLiteral("Vérifier les mises à jour"), card);
    update_button_->setObjectName(QStringLiteral("updateButton"));
    update_button_->setFixedHeight(32);
    update_button_->setCursor(Qt::PointingHandCursor);
    update_button_->setStyleSheet(neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
    connect(update_button_, &QPushButton::clicked, this, [this] { manual_update(); });
    box->addWidget(update_button_, 0, Qt::AlignRight);
    // Side by side, the cards share the height of the row; the stretch keeps this card's content
    // at its top.
    box->addStretch(1);
    return card;
}

QWidget* ParametersTab::build_reset_block() {
    auto* block = new QWidget;
    auto* box = new QVBoxLayout(block);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(make_rule(theme::CARD_BORDER, block));
    reset_label_ = new ClickLabel(QStringLiteral("Réinitialisation"), block);
    reset_label_->setObjectName(QStringLiteral("resetLink"));
    reset_label_->setFont(theme::font(10));
    reset_label_->setStyleSheet(theme::label_css(QLatin1String(theme::HINT_TEXT)));
    connect(reset_label_, &ClickLabel::activated, this, [this](Qt::KeyboardModifiers mods) {
        // The flag is true when Shift or Ctrl, or both, were held during the click.
        Q_EMIT reset_requested(mods.testAnyFlags(Qt::ShiftModifier | Qt::ControlModifier));
    });
    box->addWidget(reset_label_, 0, Qt::AlignHCenter);
    reset_note_ = make_managed_note(block);
    reset_note_->setAlignment(Qt::AlignHCenter);
    box->addWidget(reset_note_);
    return block;
}

// ---------------------------------------------------------------------------------------------
// Responsive layout

void ParametersTab::layout_cards() {
    // Brings pending layout work of the window up to date, so that width() below is the current
    // one.
    if (QWidget* win = window(); win->layout()) win->layout()->activate();
    const int w = width();
    // So small a width means the tab has no real size yet; the present arrangement stays.
    if (w < 48) return;
    // Both cards leave the grid before they are placed again, so neither is listed in two cells.
    // They keep their parent and are not deleted.
    dual_grid_->removeWidget(startup_card_);
    dual_grid_->removeWidget(update_card_);
    side_by_side_ = w >= NARROW_BELOW;
    if (!side_by_side_) {
        dual_grid_->setColumnStretch(0, 1);
        // An empty second column with a stretch of 1 would still claim half of the width.
        dual_grid_->setColumnStretch(1, 0);
        dual_grid_->setHorizontalSpacing(0);
        dual_grid_->setVerticalSpacing(10);
        dual_grid_->addWidget(startup_card_, 0, 0);
        dual_grid_->addWidget(update_card_, 1, 0);
    } else {
        dual_grid_->setColumnStretch(0, 1);
        dual_grid_->setColumnStretch(1, 1);
        dual_grid_->setHorizontalSpacing(12);
        dual_grid_->setVerticalSpacing(0);
        dual_grid_->addWidget(startup_card_, 0, 0);
        dual_grid_->addWidget(update_card_, 0, 1);
    }
    // Drops the cached sizes, then lays out the body before the grid inside it, so the new
    // geometry is in place on return and not at a later event.
    dual_grid_->invalidate();
    if (QWidget* body = dual_row_->parentWidget(); body && body->layout())
        body->layout()->activate();
    dual_grid_->activate();
}

// ---------------------------------------------------------------------------------------------
// Key recording

bool ParametersTab::reset_allowed() const {
    return config_->reset_allowed();
}

bool ParametersTab::recording() const {
    return record_state_->recording.load();
}

// An empty starter brings back the real watch, since start_record() falls back to it.
void ParametersTab::set_key_watch_starter_for_tests(KeyWatchStarter starter) {
    std::lock_guard lock(g_starter_mutex);
    g_key_watch_starter = std::move(starter);
}

// Sets text and colours together; the error colours mark the wait. It does not touch the recording
// flag, so callers have to keep the two in step.
void ParametersTab::set_record_button_waiting(bool waiting) {
    record_button_->setText(waiting ? QStringLiteral("Appuyez sur la touche…")
                                    : QStringLiteral("Changer la touche"));
    record_button_->setStyleSheet(
        waiting ? neutral_button_css(theme::ERROR_TEXT, theme::ERROR_FILL_HOVER)
                : neutral_button_css(theme::TEXT_SECONDARY, theme::NEUTRAL_HOVER));
}

void ParametersTab::start_record() {
    if (config_->locked(settings::TRIGGER_KEY.name)) return;
    // Set before the watch starts, because its callback tests the flag and would drop a key
    // pressed at once. A second click during a wait starts another watch, but take_key() still
    // lets a single one save.
    record_state_->recording = true;
    set_record_button_waiting(true);
    show_hint(QStringLiteral("En attente…"));
    KeyWatchStarter starter;
    {
        // Copied under the lock and called after its release, so a starter that runs long or sets
        // a new starter does not block on the mutex.
        std::lock_guard lock(g_starter_mutex);
        starter = g_key_watch_starter;
    }
    if (!starter) starter = start_real_key_watch;
    // The watch keeps the state alive: a key pressed after the window closed is still saved.
    std::shared_ptr<RecordState> state = record_state_;
    starter([state](platform::Key key) {
        // The wait may have ended through the focused window or a policy. The key is then ignored,
        // and the false ends the watch.
        if (!state->recording.load()) return false;
        state->take_key(key);
        // One key is enough, so the watch is told to stop whether or not this call was the one
        // that saved it.
        return false;
    });
}

// Returns true when the event was used for the recording, and false when the caller should treat
// it as a normal key press.
bool ParametersTab::take_key_press(QKeyEvent* event) {
    // The background watch sees only the keys of the table; while the window has the focus it
    // answers any other key, and takes table keys itself should the watch be unavailable.
    if (!record_state_->recording.load() || event->isAutoRepeat()) return false;
    if (std::optional<platform::Key> key = table_key_of(event->key()))
        record_state_->take_key(*key);
    else
        show_hint(QStringLiteral("Touche non supportée, réessayez."));
    return true;
}

void ParametersTab::show_hint(const QString& text) {
    hotkey_hint_->setText(text);
    hotkey_hint_->setStyleSheet(
        theme::label_css(QLatin1String(hint_success_ ? theme::RECORD_SUCCESS : theme::HINT_TEXT)));
}

// Runs once the new key is saved. The signal carries the internal key name, while the label and
// the hint show the display text.
void ParametersTab::on_key_recorded(const std::string& name, const std::string& display) {
    hotkey_label_->setText(to_qstring(display));
    set_record_button_waiting(false);
    // Set before show_hint(), which picks its colour from this flag.
    hint_success_ = true;
    show_hint(QStringLiteral("Touche enregistrée : %1").arg(to_qstring(display)));
    Q_EMIT hotkey_changed(name);
}

void ParametersTab::on_key_not_saved() {
    // hotkey_label_ is left alone: take_key() has put the former key back, and the label still
    // shows it.
    set_record_button_waiting(false);
    show_save_failure(
        QStringLiteral("❌  Touche non enregistrée : la configuration de ce poste "
                       "ne peut pas être écrite."));
}

// Writes the label directly because show_hint() knows no error colour. toggle_startup() uses it
// too, so its message also appears under the trigger key.
void ParametersTab::show_save_failure(const QString& text) {
    hint_success_ = false;
    hotkey_hint_->setText(text);
    hotkey_hint_->setStyleSheet(theme::label_css(QLatin1String(theme::ERROR_TEXT)));
}

// ---------------------------------------------------------------------------------------------
// Start-up and update check

void ParametersTab::toggle_startup() {
    // The switch has already flipped when the click arrives, so this is the state the user wants.
    const bool enabled = startup_switch_->isChecked();
    const bool before = config_->value(settings::RUN_AT_STARTUP);
    if (!config_->set(settings::RUN_AT_STARTUP, enabled)) {
        // A refused set() leaves the setting as it was; reading everything again moves the switch
        // back and shows the current locks.
        apply_policies();
        return;
    }
    if (!config_->save()) {
        // Memory first, then the switch: both return to the state before the click, as nothing
        // reached the disk.
        config_->set(settings::RUN_AT_STARTUP, before);
        startup_switch_->setChecked(!enabled);
        show_save_failure(
            QStringLiteral("❌  Réglage « Lancer au démarrage » non enregistré : "
                           "la configuration de ce poste ne peut pas être écrite."));
        return;
    }
    // Sent after a successful save, so a receiver acts on a value that is already stored.
    Q_EMIT startup_changed(enabled);
}

void ParametersTab::set_update_status(const QString& text, const char* colour) {
    update_message_->setText(text);
    update_message_->setStyleSheet(theme::label_css(QLatin1String(colour)));
}

void ParametersTab::manual_update() {
    // Checked here as well as in apply_policies(), since the rule may have changed after the
    // button was last updated.
    if (!config_->updates_allowed()) return;
    set_update_status(QStringLiteral("Vérification en cours…"), theme::HINT_TEXT);
    // Counted before the signal, so an answer that arrives during the emit is not taken for one
    // nobody asked for.
    ++update_checks_asked_;
    Q_EMIT update_check_requested();
}

void ParametersTab::show_update_outcome(const UpdateCheckOutcome& outcome) {
    // Outcomes of checks not asked for on this tab are ignored. After two clicks, two outcomes are
    // shown and a third one changes nothing.
    if (update_checks_asked_ == 0) return;
    --update_checks_asked_;
    // The meaning depends on the kind: a complete message for Failed and Waiting, a version for
    // Installing and Staged, and unused for UpToDate.
    const QString detail = to_qstring(outcome.detail);
    switch (outcome.kind) {
        case UpdateCheckOutcome::Kind::Failed:
            set_update_status(detail, theme::UPDATE_FAILED);
            break;
        case UpdateCheckOutcome::Kind::UpToDate:
            set_update_status(QStringLiteral("À jour — aucune mise à jour disponible."),
                              theme::UPDATE_OK);
            break;
        case UpdateCheckOutcome::Kind::Installing:
            set_update_status(QStringLiteral("Version %1 — installation silencieuse en cours. "
                                             "Fermeture automatique du logiciel, puis relance une "
                                             "fois terminé.")
                                  .arg(detail),
                              theme::UPDATE_OK);
            break;
        case UpdateCheckOutcome::Kind::Staged:
            set_update_status(
                QStringLiteral("Version %1 disponible prochainement sur ce poste.").arg(detail),
                theme::UPDATE_OK);
            break;
        case UpdateCheckOutcome::Kind::Waiting:
            set_update_status(detail, theme::WARNING_TEXT);
            break;
    }
}
