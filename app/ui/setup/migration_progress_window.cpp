/*
 * Runs one of two configuration flows on a worker, shows how far it has come and how it ended, and
 * leaves through one of two signals. The constructor builds the widgets first and then starts the
 * worker, which hands the window progress steps and finally a closure instead of touching widgets
 * itself. That closure picks an end screen, which records its colour in end_colour_, so that later
 * progress steps are dropped, and arms a timer for the exit. The exit goes through destroy(),
 * where closing_ keeps the window from leaving twice.
 */
#include "ui/setup/migration_progress_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/config_manager.h"
#include "core/qt_text.h"
#include "migration/migration_log.h"
#include "platform/installed_programs.h"
#include "service/api_client.h"
#include "service/sync_manager.h"
#include "ui/accessibility.h"
#include "ui/question.h"
#include "ui/resources.h"
#include "ui/run_then.h"
#include "ui/screen_fit.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/theme.h"

namespace {

constexpr int WINDOW_W = 520;
constexpr int WINDOW_H = 400;
// Width of the wrapped texts: (520 - 460) / 2 leaves 30 pixels on each side at full window width.
// end_screen measures text heights for this same width, so the two must stay in step.
constexpr int WRAP = 460;
// Distributor slug sent with manual_setup_requested in two cases: a ClientCode failure and an
// unused installation. Other failures send no slug.
constexpr const char* MARIVANE = "marivane";

// fail_v1 puts this in for an empty message. fail_server has no such fallback, so the worker's
// catch branch passes it this text itself.
const char* const EMPTY_FAILURE_MESSAGE =
    "Vérifiez votre connexion ou saisissez vos paramètres manuellement.";
// First sentence of the detail text on both unused-installation screens; each appends its own
// second sentence, which starts with a space.
const char* const UNUSED_TEXT =
    "L'ancienne installation n'était pas paramétrée (code client « C »).";

using theme::pt;
// Sizes of these windows are given in points.
QLabel* make_label(const QString& text, int points, bool bold, const char* colour,
                   QWidget* parent) {
    // theme::make_label takes pixels, hence the conversion: 12 points become 16 pixels.
    return theme::make_label(text, pt(points), bold, to_qstring(colour), parent);
}

// The fixed width is what makes the height of a wrapped text predictable: heightForWidth(WRAP)
// then gives the height the label really needs.
QLabel* make_wrapped(const QString& text, int points, const char* colour, QWidget* parent) {
    QLabel* label = make_label(text, points, false, colour, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFixedWidth(WRAP);
    return label;
}

// Places the window by the size the caller gives, relative to the origin of the primary screen. On
// a 1920 x 1080 screen at (0, 0), a 500 x 260 window goes to x = (1920 - 500) / 2 = 710 and y =
// (1080 - 260) / 2 = 410. Without a screen the window stays where it is.
void center_on_screen(QWidget* window, int w, int h) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        window->move(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2);
    }
}

}  // namespace

// The order of the body matters: build() creates the labels and the bar that progress steps and
// end screens write to without a null check, so run_worker() comes last. The window flags keep a
// close button, but closeEvent refuses it until the window is leaving.
MigrationProgressWindow::MigrationProgressWindow(
    MigrationMode mode, std::optional<migration::V1InstallInfo> install_info,
    const Services& services, MigrationWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      mode_(mode),
      config_(services.config),
      api_client_(services.api),
      sync_manager_(services.sync),
      app_version_(services.version),
      install_info_(std::move(install_info)),
      options_(std::move(options)) {
    accessibility::enable_keyboard_access();
    if (config_) migration::setup_migration_logging(config_->config_dir());
    setWindowTitle(mode_ == MigrationMode::V1 ? QStringLiteral("Migration de Velorin 1")
                                              : QStringLiteral("Configuration Velorin 2"));
    apply_window_icon(this);
    build();
    screen_fit::fix_size(this, QSize(WINDOW_W, WINDOW_H));
    screen_fit::center(this);
    setFocus();
    // The timer fires from the event loop, so the intro starts after the constructor has returned,
    // even with a delay of 0.
    after(options_.delays.intro_start, [this] { start_dovrel_intro_if_available(); });
    run_worker();
}

// Covers a window deleted without destroy(), for example by its parent. The player holds raw
// pointers to this window and to a host widget inside it; as a member it is gone before the
// QWidget base deletes the child widgets. The destructor has to be defined here because the header
// only forward-declares the player.
MigrationProgressWindow::~MigrationProgressWindow() {
    if (intro_) intro_->cancel();
}

// Lays the widgets out from top to bottom on a scrollable page. The kept label and bar pointers
// are not owning: Qt deletes the widgets with their parents. intro_ stays null when no logo file
// is found, which is why its users test it first.
void MigrationProgressWindow::build() {
    theme::paint_page_background(this, QStringLiteral("migrationProgressWindow"));

    auto* page = new QWidget(this);
    screen_fit::scroll_page(this, page);
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: the maker's animated logo, or its name when the logo file is not there at all.
    root->addSpacing(18);
    auto* header = new QWidget(this);
    auto* header_box = new QVBoxLayout(header);
    header_box->setContentsMargins(0, 0, 0, 0);
    header_box->setSpacing(0);
    if (resolve_dovrel_logo_path()) {
        auto* host = new QWidget(header);
        header_box->addWidget(host, 0, Qt::AlignHCenter);
        // The width is passed as a function because it is not final yet: the constructor fixes the
        // window size only after build() returns.
        intro_ = std::make_unique<DovrelLogoIntroPlayer>(
            host, this, [this] { return migration_dovrel_scene_width(); }, 280);
    } else {
        auto* header_text =
            make_label(QStringLiteral("Dovrel"), 15, true, theme::MAKER_NAVY, header);
        header_text->setObjectName(QStringLiteral("headerText"));
        header_box->addSpacing(4);
        header_box->addWidget(header_text, 0, Qt::AlignHCenter);
        header_box->addSpacing(8);
    }
    root->addWidget(header);
    root->addSpacing(6);

    const QString main_text =
        mode_ == MigrationMode::V1
            ? QStringLiteral("La version 1 de Velorin a été détectée. Migration en cours…")
            : QStringLiteral(
                  "Une configuration Velorin 2 a été détectée sur le serveur. "
                  "Configuration automatique en cours…");
    root->addSpacing(12);
    auto* main_label = make_wrapped(main_text, 14, theme::TEXT_MAIN, this);
    main_label->setObjectName(QStringLiteral("mainText"));
    root->addWidget(main_label, 0, Qt::AlignHCenter);
    root->addSpacing(16);

    step_label_ = make_wrapped(QStringLiteral("Préparation…"), 12, theme::TEXT_SECONDARY, this);
    step_label_->setObjectName(QStringLiteral("step"));
    root->addWidget(step_label_, 0, Qt::AlignHCenter);
    root->addSpacing(14);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    // A thousand steps let the bar show tenths of a percent: 33.3 % is the value 333.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedSize(420, 16);
    bar_->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none;"
                       " border-radius: 6px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 6px; }")
            .arg(to_qstring(theme::SEPARATOR), to_qstring(theme::ACCENT)));
    root->addWidget(bar_, 0, Qt::AlignHCenter);

    root->addSpacing(16);
    detail_label_ = make_wrapped(QString(), 11, theme::HINT_TEXT, this);
    detail_label_->setObjectName(QStringLiteral("detail"));
    root->addWidget(detail_label_, 0, Qt::AlignHCenter);
    // On a success screen: what the workstation was configured with.
    root->addSpacing(6);
    taken_label_ = make_wrapped(QString(), 11, theme::TEXT_SECONDARY, this);
    taken_label_->setObjectName(QStringLiteral("taken"));
    taken_label_->setTextFormat(Qt::PlainText);
    // Stays hidden, and so takes no room in the layout, until show_taken gets a client number.
    taken_label_->hide();
    root->addWidget(taken_label_, 0, Qt::AlignHCenter);
    root->addSpacing(24);
    // Takes up the height left over, so the texts keep their spacing at the top instead of
    // spreading out.
    root->addStretch(1);
}

int MigrationProgressWindow::migration_dovrel_scene_width() const {
    return intro_scene_width_for_window_width(width());
}

void MigrationProgressWindow::start_dovrel_intro_if_available() {
    if (intro_) intro_->start();  // a logo it cannot use leaves the header empty
}

// Runs fn once on the window's thread. With this window as the timer's context object, a pending
// call is dropped when the window is deleted, so the callbacks can capture this. Between destroy()
// and the deletion a timer can still fire; the closing_ tests in the exit methods deal with that.
// A negative delay counts as 0.
void MigrationProgressWindow::after(int delay_ms, std::function<void()> fn) {
    QTimer::singleShot(std::max(0, delay_ms), this, std::move(fn));
}

// --- worker -----------------------------------------------------------------------------------

void MigrationProgressWindow::set_progress(const std::string& label, double pct) {
    QPointer<MigrationProgressWindow> self(this);
    // The text is copied before posting, because label may be gone by the time the UI thread runs
    // the lambda.
    const QString text = to_qstring(label);
    gui_thread::post(self,
                     [text, pct](MigrationProgressWindow& w) { w.apply_progress(text, pct); });
}

void MigrationProgressWindow::apply_progress(const QString& label, double pct) {
    // A step can be delivered after the flow has ended. Without this test it would overwrite the
    // text and the bar of the end screen.
    if (closing_ || !end_colour_.empty()) return;
    step_label_->setText(label);
    // Maps percent to the bar's 0 to 1000 range and clamps first: 45 gives 0.45 and then 450, 120
    // gives 1000, and -5 gives 0.
    bar_->setValue(static_cast<int>(std::lround(std::clamp(pct / 100.0, 0.0, 1.0) * 1000)));
}

// Starts the flow and decides what follows it. The work function returns its result packed in an
// Ending, a closure that takes the window, and the last argument of run_then applies it. In this
// way one return type serves both modes and the failure by exception, and the choice of end screen
// stays next to the flow it belongs to.
void MigrationProgressWindow::run_worker() {
    using Ending = std::function<void(MigrationProgressWindow&)>;
    // The worker owns what it uses: the window may be gone when the flow ends.
    gui_thread::run_then(
        "MigrationFlow", this,
        [mode = mode_, config = config_, api = api_client_, sync = sync_manager_,
         version = app_version_, info = install_info_,
         opts = options_](gui_thread::Progress<MigrationProgressWindow>& window) -> Ending {
            // Holds its own copy of the window handle and turns each label into a QString before
            // posting, so nothing refers to the flow's string afterwards.
            auto progress = [window](const std::string& label, int pct) {
                window.post([text = to_qstring(label), pct](MigrationProgressWindow& w) {
                    w.apply_progress(text, pct);
                });
            };
            try {
                if (mode == MigrationMode::V1) {
                    migration::V1MigrationResult r;
                    // A replacement flow goes first and needs none of the services. The real flow
                    // needs all three of them; if one is null, no flow runs and r goes to the
                    // ending with its default values.
                    if (opts.v1_flow) {
                        r = opts.v1_flow(progress);
                    } else if (config && api && sync) {
                        r = migration::migrate_v1_to_v2(*config, *api, *sync, version, info,
                                                        progress, opts.flow_options);
                    }
                    return [r](MigrationProgressWindow& w) {
                        w.show_taken(r.client_number, r.distributor_name);
                        // UnusedInstall counts only together with success: the flow did its work,
                        // but there was no client code to take over, so the wizard has to follow.
                        // With success false, the same issue goes to fail_v1 like the others.
                        if (r.success && r.issue == migration::V1MigrationIssue::UnusedInstall) {
                            w.show_unused_install_then_manual(r.uninstall_incomplete);
                        } else if (r.success) {
                            w.show_success_and_finish(r.uninstall_incomplete);
                        } else {
                            w.fail_v1(r.issue, r.message);
                        }
                    };
                }
                migration::ServerShareResult r;
                if (opts.server_flow) {
                    // Same rule as for version 1: the replacement goes first, and without it and
                    // without all three services r keeps its defaults.
                    r = opts.server_flow(progress);
                } else if (config && api && sync) {
                    r = migration::apply_server_share_configuration(*config, *api, *sync, version,
                                                                    progress, opts.flow_options);
                }
                return [r](MigrationProgressWindow& w) {
                    w.show_taken(r.client_number, r.distributor_name);
                    if (r.success) {
                        w.show_success_server_and_finish();
                    } else {
                        w.fail_server(r.message);
                    }
                };
            } catch (...) {
                // No flow result: end like a failure of another kind, so the wizard takes over.
                migration::migration_log("Migration interrompue par une erreur inattendue.",
                                         logging::Level::Warning);
                // Captures the mode alone, as there is no result to pass on. show_taken is not
                // called on this path, so the line with the client number stays hidden.
                return [mode](MigrationProgressWindow& w) {
                    if (mode == MigrationMode::V1) {
                        w.fail_v1(migration::V1MigrationIssue::Unexpected, "");
                    } else {
                        w.fail_server(EMPTY_FAILURE_MESSAGE);
                    }
                };
            }
        },
        [](MigrationProgressWindow& w, const Ending& ending) { ending(w); });
}

// --- end screens ------------------------------------------------------------------------------

void MigrationProgressWindow::show_taken(const std::string& client_number,
                                         const std::string& distributor_name) {
    // Without a client number the line stays hidden even when a distributor name is given. With
    // both, it reads like "Numéro client : 1234 — Distributeur : Marivane".
    if (client_number.empty()) return;
    QString text = QStringLiteral("Numéro client : ") + to_qstring(client_number);
    if (!distributor_name.empty())
        text += QStringLiteral(" — Distributeur : ") + to_qstring(distributor_name);
    taken_label_->setText(text);
    taken_label_->show();
}

// Common part of the end screens: replaces the running texts and freezes the display. It does not
// arrange the exit; each caller arms its own timer right after. full tells whether the bar ends
// full or empty, independently of the colour: an unused installation that could not be removed
// shows the warning colour with a full bar.
void MigrationProgressWindow::end_screen(const QString& label, const char* colour,
                                         const QString& detail, bool full) {
    // From here on apply_progress ignores further steps, since it takes a non-empty colour as the
    // sign that the flow has ended.
    end_colour_ = colour;
    step_label_->setText(label);
    // label_css sets only the colour and a transparent background, so the label keeps the font it
    // was made with.
    step_label_->setStyleSheet(theme::label_css(to_qstring(colour)));
    detail_label_->setText(detail);
    detail_label_->setStyleSheet(theme::label_css(to_qstring(theme::TEXT_SECONDARY)));
    bar_->setValue(full ? bar_->maximum() : 0);
    // Wrapped texts of several lines get the height they need.
    for (QLabel* label : {step_label_, detail_label_}) {
        // Measured after the new texts are set, because the height depends on them. Without a
        // minimum, the layout could squeeze a text of several lines.
        label->setMinimumHeight(label->heightForWidth(WRAP));
    }
}

// The workstation is configured in both cases. If the old version could not be removed, a dialog
// comes first, by default after 400 ms, and its end closes the window; otherwise the screen closes
// by itself after 2200 ms.
void MigrationProgressWindow::show_success_and_finish(bool uninstall_incomplete) {
    if (uninstall_incomplete) {
        end_screen(QStringLiteral("La nouvelle version est prête"), theme::MIGRATION_SUCCESS,
                   QStringLiteral("Une dernière étape requiert votre attention."), true);
        // The null function selects the dialog's default exit, close_and_success().
        after(options_.delays.dialog, [this] { show_v1_manual_uninstall_dialog(nullptr); });
        return;
    }
    end_screen(QStringLiteral("Migration terminée, bienvenue sur Velorin 2"),
               theme::MIGRATION_SUCCESS,
               QStringLiteral("Vous pouvez utiliser la nouvelle version immédiatement."), true);
    after(options_.delays.v1_success, [this] { close_and_success(); });
}

// Both branches end in the wizard with the same preselected slug, and neither reports the
// workstation as configured. They differ in the way there: an incomplete removal shows the dialog
// first, a complete one just waits for the delay.
void MigrationProgressWindow::show_unused_install_then_manual(bool uninstall_incomplete) {
    if (uninstall_incomplete) {
        end_screen(
            QStringLiteral("Configuration manuelle requise"), theme::MIGRATION_WARNING,
            to_qstring(UNUSED_TEXT) + QStringLiteral(" La désinstallation automatique de Velorin "
                                                     "1.x n'a pas pu être confirmée."),
            true);
        after(options_.delays.dialog, [this] { show_v1_uninstall_then_manual_launch(); });
        return;
    }
    end_screen(
        QStringLiteral("Velorin 1 a été retiré"), theme::MIGRATION_SUCCESS,
        to_qstring(UNUSED_TEXT) + QStringLiteral(" Saisissez votre numéro client pour continuer — "
                                                 "Marivane est déjà sélectionné."),
        true);
    after(options_.delays.unused_install, [this] { close_unused_to_manual(); });
}

// The callback replaces the dialog's default exit, which would emit finished(Configured) although
// the client number still has to be entered.
void MigrationProgressWindow::show_v1_uninstall_then_manual_launch() {
    show_v1_manual_uninstall_dialog([this] { close_unused_to_manual(); });
}

// Both kinds of failure end with an empty bar and the wizard. ClientCode differs in two ways: it
// stores a flag for the next start, and it preselects a distributor.
void MigrationProgressWindow::fail_v1(migration::V1MigrationIssue issue,
                                      const std::string& message) {
    const QString detail =
        message.empty() ? to_qstring(EMPTY_FAILURE_MESSAGE) : to_qstring(message);
    if (issue == migration::V1MigrationIssue::ClientCode) {
        // The next start opens the wizard with Marivane instead of migrating again.
        if (config_) {
            config_->set(settings::V1_MIGRATION_MANUAL_FALLBACK, true);
            // A failed save is logged and nothing more; the user still gets the end screen and the
            // wizard in this run.
            if (!config_->save())
                migration::migration_log("Enregistrement de la configuration impossible dans " +
                                             config_->config_dir_path(),
                                         logging::Level::Warning);
        }
        end_screen(
            QStringLiteral("Impossible de lire le code client dans l'ancienne installation."),
            theme::MIGRATION_WARNING, detail, false);
        after(options_.delays.v1_failure, [this] { close_to_manual(std::string(MARIVANE)); });
        return;
    }
    end_screen(QStringLiteral("La migration automatique n'a pas pu se terminer."),
               theme::MIGRATION_WARNING, detail, false);
    // No slug: the wizard opens without a preselected distributor.
    after(options_.delays.v1_failure, [this] { close_to_manual(std::nullopt); });
}

void MigrationProgressWindow::show_success_server_and_finish() {
    end_screen(QStringLiteral("Migration terminée, bienvenue sur Velorin 2"),
               theme::MIGRATION_SUCCESS,
               QStringLiteral("La configuration du serveur a été appliquée."), true);
    after(options_.delays.server_success, [this] { close_and_success(); });
}

// Shows the message as it comes; an empty one leaves the detail line empty. Nothing is stored for
// the next start here.
void MigrationProgressWindow::fail_server(const std::string& message) {
    end_screen(QStringLiteral("Configuration serveur non disponible"), theme::MIGRATION_WARNING,
               to_qstring(message), false);
    after(options_.delays.server_failure, [this] { close_to_manual(std::nullopt); });
}

// --- leaving ----------------------------------------------------------------------------------

void MigrationProgressWindow::show_v1_manual_uninstall_dialog(std::function<void()> on_after_ok) {
    // The dialog is shown with show() and not exec(), so this method returns at once and the rest
    // happens in the finished handler below. That is why it lives on the heap and deletes itself
    // there.
    auto* dialog =
        new QDialog(this, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                              Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog->setObjectName(QStringLiteral("attentionDialog"));
    dialog->setWindowTitle(QStringLiteral("Attention"));
    apply_window_icon(dialog);
    // show() does not block, so modality is what keeps the program's other windows from taking
    // input meanwhile.
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* box = new QVBoxLayout(dialog);
    box->setContentsMargins(28, 24, 28, 24);
    box->setSpacing(0);
    auto* text = make_label(
        QStringLiteral(
            "Attention : l'ancienne version de Velorin (1.x, par ex. 1.6) n'a pas pu être "
            "correctement désinstallée.\n\nMerci de la désinstaller manuellement depuis "
            "« Applications » / Programmes et fonctionnalités, ou depuis le dossier "
            "d'installation (souvent C:\\_Install\\Velorin), puis redémarrer si "
            "nécessaire."),
        13, false, theme::TEXT_MAIN, dialog);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setFixedWidth(440);
    box->addWidget(text);
    box->addSpacing(16 + 8);
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setFixedSize(120, 36);
    ok->setFont(theme::font(pt(13), true));
    ok->setDefault(true);
    // Where the text sends the user, one click away (where the system has such a list).
    auto* programs = new QPushButton(QStringLiteral("Ouvrir la liste des programmes"), dialog);
    programs->setObjectName(QStringLiteral("installedProgramsButton"));
    programs->setFixedHeight(36);
    programs->setFont(theme::font(pt(13)));
    // When hidden, the button leaves no gap: the stretches on both sides of the row keep "OK"
    // centred.
    programs->setVisible(platform::can_open_installed_programs());
    // Opens the list without ending the dialog, so the instructions stay on screen for the user to
    // follow.
    QObject::connect(programs, &QPushButton::clicked, dialog,
                     [] { platform::open_installed_programs(); });
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(programs);
    row->addWidget(ok);
    row->addStretch(1);
    box->addLayout(row);
    box->addStretch(1);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

    // "OK", the close button and Escape all end the dialog the same way.
    QPointer<MigrationProgressWindow> self(this);
    // on_after_ok, if set, decides how the window leaves; an empty one means close_and_success().
    QObject::connect(dialog, &QDialog::finished, this,
                     [self, dialog, after = std::move(on_after_ok)](int) {
                         dialog->hide();
                         // Deferred, because this code runs inside a signal of the dialog itself;
                         // deleting it here would pull it away under its own caller.
                         dialog->deleteLater();
                         if (!self) return;
                         if (after) {
                             after();
                         } else {
                             self->close_and_success();
                         }
                     });
    // 500 x 260 unless the text needs more height (large fonts, scaled screens).
    box->activate();
    // The text wraps, so the height depends on the width: a content of 310 pixels gives a dialog
    // of 310, one of 200 still gives 260.
    const int height = std::max(260, box->totalHeightForWidth(500));
    dialog->setFixedSize(500, height);
    center_on_screen(dialog, 500, height);
    dialog->show();
    dialog->activateWindow();
    ok->setFocus();
    // Any answer is "OK": it is the only way out.
    if (Question::scripted_answer(dialog->windowTitle(), text->text()))
        QTimer::singleShot(0, dialog, &QDialog::accept);
}

// Leaves without emitting a signal; close_and_success and close_to_manual add theirs. A second
// call does nothing. The deletion waits for the event loop, so a caller may go on using the window
// until it returns there.
void MigrationProgressWindow::destroy() {
    if (closing_) return;
    closing_ = true;
    if (intro_) intro_->cancel();
    hide();
    deleteLater();
}

// Tests closing_ itself although destroy() does so too: destroy() gives no sign that it did
// nothing, and the signal would be sent a second time. This matters when a timer or the dialog
// ends after the window has begun to leave. The signal follows destroy(), so receivers find the
// window already hidden.
void MigrationProgressWindow::close_and_success() {
    if (closing_) return;
    destroy();
    Q_EMIT finished(FirstLaunchResult::Configured);
}

void MigrationProgressWindow::close_unused_to_manual() {
    close_to_manual(std::string(MARIVANE));
}

// Counterpart of close_and_success with the same guard and order. std::nullopt means that no
// distributor is to be preselected.
void MigrationProgressWindow::close_to_manual(std::optional<std::string> slug) {
    if (closing_) return;
    destroy();
    Q_EMIT manual_setup_requested(std::move(slug));
}

void MigrationProgressWindow::closeEvent(QCloseEvent* event) {
    // Only the flow's result leads out of this window.
    if (closing_) {
        event->accept();
        return;
    }
    // An ignored close event leaves the window open, so the close button has no effect while the
    // flow runs or an end screen is showing.
    event->ignore();
}
