#include "ui/settings/settings_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/config_manager.h"
#include "ui/accessibility.h"
#include "ui/question.h"
#include "ui/resources.h"
#include "ui/screen_fit.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/outbox_card.h"
#include "ui/settings/parameters_tab.h"
#include "ui/theme.h"
#include "ui/widgets/click_label.h"
#include "ui/widgets/rule.h"

namespace {

constexpr int PREF_W = 560, PREF_H = 540, MIN_W = 340, MIN_H = 400;
constexpr int LAYOUT_DELAY_MS = 80;

const QString PARAMETERS_TAB = QStringLiteral("Paramètres");
const QString ABOUT_TAB = QStringLiteral("À propos");

}  // namespace

QRect fit_and_center_rect(int sw, int sh, int pref_w, int pref_h, int min_w, int min_h) {
    // The margin gives way on a screen barely larger than the minimum, so the window stays on it.
    auto margin = [](int screen, int least) { return std::clamp((screen - least) / 2, 0, 32); };
    const int margin_w = margin(sw, min_w), margin_h = margin(sh, min_h);
    const int max_w = std::max(min_w, sw - 2 * margin_w);
    const int max_h = std::max(min_h, sh - 2 * margin_h);
    const int w = std::max(min_w, std::min(pref_w, max_w));
    const int h = std::max(min_h, std::min(pref_h, max_h));
    // Floor division, also for a window wider than the screen.
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const int x = std::max(margin_w, floor_half(sw - w));
    const int y = std::max(margin_h, floor_half(sh - h));
    return QRect(x, y, w, h);
}

void fit_and_center(QWidget* win, int pref_w, int pref_h, int min_w, int min_h,
                    std::optional<QSize> screen) {
    if (!win) return;
    const QRect area = screen ? QRect(QPoint(0, 0), *screen) : screen_fit::usable_area(win);
    win->setGeometry(fit_and_center_rect(area.width(), area.height(), pref_w, pref_h, min_w, min_h)
                         .translated(area.topLeft()));
}

// ---------------------------------------------------------------------------------------------
// Construction

SettingsWindow::SettingsWindow(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    accessibility::enable_keyboard_access();
    setWindowTitle(QStringLiteral("Velorin2 — Réglages"));
    apply_window_icon(this);
    apply_window_icon_later(this, {80, 250});
    // Never more than the screen can show (a highly scaled small screen): the tabs scroll.
    const QSize room = screen_fit::usable_area(this).size();
    const int min_w = std::min(MIN_W, room.width()), min_h = std::min(MIN_H, room.height());
    setMinimumSize(min_w, min_h);
    setObjectName(QStringLiteral("settingsWindow"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#settingsWindow { background: %1; }")
                      .arg(QLatin1String(theme::BACKGROUND)));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(build_tab_header());
    root->addWidget(make_rule(theme::SEPARATOR, this));

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    content->setStyleSheet(QStringLiteral("QWidget#settingsContent { background: %1; }")
                               .arg(QLatin1String(theme::BACKGROUND)));
    content_grid_ = new QGridLayout(content);
    content_grid_->setSpacing(0);
    root->addWidget(content, 1);

    params_ = new ParametersTab(services.config, services.version, content);
    about_ = new AboutTab(services.config, services.version, content);
    connect_parameters();
    content_grid_->addWidget(params_, 0, 0);
    content_grid_->addWidget(about_, 0, 0);
    content_grid_->setRowStretch(0, 1);
    content_grid_->setColumnStretch(0, 1);
    place_tab_frames(6);
    about_->hide();
    tab_ = PARAMETERS_TAB;
    mark_tab(tab_parameters_label_, tab_parameters_bar_, true);
    mark_tab(tab_about_label_, tab_about_bar_, false);

    fit_and_center(this, PREF_W, PREF_H, min_w, min_h);
}

SettingsWindow::~SettingsWindow() {
    cancel_resize_job();
}

void SettingsWindow::connect_parameters() {
    connect(params_, &ParametersTab::hotkey_changed, this, &SettingsWindow::hotkey_changed);
    connect(params_, &ParametersTab::startup_changed, this, &SettingsWindow::startup_changed);
    connect(params_, &ParametersTab::update_check_requested, this,
            &SettingsWindow::update_check_requested);
    connect(params_, &ParametersTab::reset_requested, this,
            [this](bool developer) { prompt_reset(developer); });
}

QWidget* SettingsWindow::build_tab_header() {
    auto* band = new QFrame(this);
    band->setObjectName(QStringLiteral("tabHeader"));
    band->setStyleSheet(
        QStringLiteral("QFrame#tabHeader { background: %1; border: none; }").arg(theme::CARD));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(16, 8, 16, 6);
    row->setSpacing(28);
    auto add_tab = [&](const QString& name, ClickLabel*& label, QFrame*& bar) {
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        label = new ClickLabel(name, band);
        label->setFont(theme::font(13));
        connect(label, &ClickLabel::activated, this, [this, name] { select_tab(name); });
        bar = new QFrame(band);
        bar->setFixedHeight(2);
        column->addWidget(label);
        column->addWidget(bar);
        row->addLayout(column);
    };
    add_tab(PARAMETERS_TAB, tab_parameters_label_, tab_parameters_bar_);
    add_tab(ABOUT_TAB, tab_about_label_, tab_about_bar_);
    tab_parameters_label_->setObjectName(QStringLiteral("tabParameters"));
    tab_about_label_->setObjectName(QStringLiteral("tabAbout"));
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

// ---------------------------------------------------------------------------------------------
// Tabs and responsive layout

void SettingsWindow::select_tab(const QString& name) {
    const bool about = name == ABOUT_TAB;
    tab_ = about ? ABOUT_TAB : PARAMETERS_TAB;
    mark_tab(tab_parameters_label_, tab_parameters_bar_, !about);
    mark_tab(tab_about_label_, tab_about_bar_, about);
    place_tab_frames(4);
    if (about) {
        params_->hide();
        about_->show();
        about_->on_selected();
    } else {
        about_->hide();
        params_->show();
    }
    QTimer::singleShot(LAYOUT_DELAY_MS, this, [this] { apply_responsive_layout(); });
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
    params_->layout_cards();
}

bool SettingsWindow::dual_side_by_side() const {
    return params_->side_by_side();
}

bool SettingsWindow::recording() const {
    return params_->recording();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (params_->take_key_press(event)) {
        event->accept();
        return;
    }
    // Escape closes, as the frame's close button does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        on_close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Update status, reset, close

void SettingsWindow::show_update_outcome(const UpdateCheckOutcome& outcome) {
    params_->show_update_outcome(outcome);
}

void SettingsWindow::apply_policies() {
    params_->apply_policies();
    about_->show_policies();
}

void SettingsWindow::prompt_reset(bool developer_manual_first_launch) {
    if (closing_ || !params_->reset_allowed() ||
        !isSignalConnected(QMetaMethod::fromSignal(&SettingsWindow::reconfigure_requested)))
        return;
    // The requests waiting to leave go with the configuration they were made for.
    QString waiting = params_->outbox_card()->discard_text();
    if (!waiting.isEmpty()) waiting += QStringLiteral("\n\n");
    const bool yes =
        developer_manual_first_launch
            ? Question::ask_yes_no(
                  this, QStringLiteral("Réinitialisation (mode développeur)"),
                  QStringLiteral("Réinitialisation en mode développeur : la configuration "
                                 "locale sera effacée et le logiciel redémarrera.\n\n"
                                 "Aucune migration Velorin 1, ni lecture Trevani / partage "
                                 "serveur ne sera tentée — vous pourrez saisir le "
                                 "distributeur et le numéro client.\n\n") +
                      waiting + QStringLiteral("Continuer ?"))
            : Question::ask_yes_no(
                  this, QStringLiteral("Réinitialiser le logiciel"),
                  QStringLiteral("Cette action va supprimer la configuration locale puis "
                                 "redémarrer Velorin2.\n\n") +
                      waiting + QStringLiteral("Voulez-vous continuer ?"));
    if (!yes) return;
    on_close();
    Q_EMIT reconfigure_requested(developer_manual_first_launch);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    on_close();
    event->accept();
}

void SettingsWindow::on_close() {
    cancel_resize_job();
    about_->cancel_dev_logo_animation();
    if (closing_) return;
    closing_ = true;
    hide();
    deleteLater();
}
