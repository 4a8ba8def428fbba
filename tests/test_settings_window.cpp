// labels: threads
// Settings window: size and placement, responsive cards, key recording (through a scripted key
// watch), start-up switch, update status, reset questions, and the About tab's distributor block.
// VELORIN2_SETTINGS_SHOTS=<dir> also writes PNGs of both tabs at the preferred and minimum size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "support/local_http_server.h"
#include "support/scripted_answers.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/settings/outbox_card.h"
#include "ui/settings/parameters_tab.h"
#include "ui/settings/settings_window.h"
#include "ui/widgets/click_label.h"
#include "ui/widgets/switch.h"

using json_fields::Json;

namespace {

// A widget of the window by its object name; null when there is none.
template <class T = QLabel>
T* part(QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

QString colour_of(QWidget* w) {
    return w->styleSheet();
}

void click(QWidget* w, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(w, &press);
}

void press_key(QWidget* w, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

QByteArray png_bytes(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor("#1e3a5f"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A key watch the test drives: each started watch is kept, and keys are fed from a thread of
// their own, as the real hook does.
struct FakeKeyWatches {
    std::mutex mutex;
    std::vector<std::function<bool(platform::Key)>> watches;

    ParametersTab::KeyWatchStarter starter() {
        return [this](std::function<bool(platform::Key)> on_key) {
            std::lock_guard lock(mutex);
            watches.push_back(std::move(on_key));
        };
    }
    // Feeds the key to watch `index` on another thread; the watch's answer (go on waiting).
    bool feed(std::size_t index, platform::Key key) {
        std::function<bool(platform::Key)> watch;
        {
            std::lock_guard lock(mutex);
            watch = watches.at(index);
        }
        bool more = false;
        std::thread([&] { more = watch(key); }).join();
        return more;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return watches.size();
    }
};

class SettingsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile::copy(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources/vlr2.ico"),
                    QString::fromStdString((res_ / "vlr2.ico").string()));
        set_resource_dir_for_tests(QString::fromStdString(res_.path().string()));
        config_ = std::make_shared<ConfigManager>(tmp_.path() / "Velorin2");
        ParametersTab::set_key_watch_starter_for_tests(watches_.starter());
        AboutTab::set_logo_timeout_for_tests(3);
    }
    void TearDown() override {
        if (window_) delete window_.data();
        test::run_events_for(20);
        ParametersTab::set_key_watch_starter_for_tests(nullptr);
        set_resource_dir_for_tests(QString());
    }

    SettingsWindow* open(bool with_reconfigure = true) {
        window_ = new SettingsWindow(Services{.config = config_, .version = "2.1.8"});
        QObject::connect(window_, &SettingsWindow::hotkey_changed, [this](const std::string& name) {
            hotkey_changes_.push_back(name);
            // The key must already be on disk when the controller restarts its listener.
            ConfigManager disk(tmp_.path() / "Velorin2");
            saved_key_at_callback_ = disk.value(settings::TRIGGER_KEY);
        });
        QObject::connect(window_, &SettingsWindow::startup_changed, [this](bool enabled) {
            startup_changes_.push_back(enabled);
            ConfigManager disk(tmp_.path() / "Velorin2");
            saved_startup_at_callback_ = disk.value(settings::RUN_AT_STARTUP);
        });
        // Queued, as the controller connects it: the window is gone when it runs.
        if (with_reconfigure)
            QObject::connect(
                window_, &SettingsWindow::reconfigure_requested, &receiver_,
                [this](bool dev) { reconfigured_.push_back(dev); }, Qt::QueuedConnection);
        return window_;
    }

    SettingsWindow* show(int w = 560, int h = 540) {
        SettingsWindow* win = window_ ? window_.data() : open();
        win->show();
        win->resize(w, h);
        settle(win);
        return win;
    }

    // Waits for the layout pass that follows the last resize.
    void settle(SettingsWindow* win) {
        test::wait_until([win] { return !win->resize_pending(); });
        test::run_events_for(30);
    }

    test::TempDir tmp_, res_;
    std::shared_ptr<ConfigManager> config_;
    FakeKeyWatches watches_;
    QPointer<SettingsWindow> window_;
    std::vector<std::string> hotkey_changes_;
    std::vector<bool> startup_changes_;
    QObject receiver_;
    std::vector<bool> reconfigured_;
    std::string saved_key_at_callback_;
    bool saved_startup_at_callback_ = true;
};

}  // namespace

TEST(FitAndCenter, SizesAndPlacesWithinTheScreen) {
    struct Case {
        int sw, sh;
        QRect expected;
    };
    const Case cases[] = {
        {1920, 1080, QRect(680, 270, 560, 540)},
        {624, 604, QRect(32, 32, 560, 540)},
        {800, 500, QRect(120, 32, 560, 436)},
        // The margin gives way to the minimum: the window fills the height and stays on screen.
        {640, 400, QRect(40, 0, 560, 400)},
        // The minimum wins over a screen smaller still: the window reaches past the bottom.
        {300, 300, QRect(0, 0, 340, 400)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_and_center_rect(c.sw, c.sh, 560, 540, 340, 400), c.expected)
            << c.sw << "x" << c.sh;
    }
    QWidget w;
    fit_and_center(&w, 560, 540, 340, 400, QSize(800, 500));
    EXPECT_EQ(w.geometry(), QRect(120, 32, 560, 436));
}

TEST_F(SettingsWindowTest, BuildsWithStoredValuesAndDefaults) {
    SettingsWindow* win = open();
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Velorin2 — Réglages"));
    EXPECT_EQ(win->minimumSize(), QSize(340, 400));
    EXPECT_TRUE(win->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(win->current_tab(), QStringLiteral("Paramètres"));
    EXPECT_EQ(part(win, "hotkeyLabel")->text(), QStringLiteral("Arrêt défil"));
    EXPECT_EQ(part(win, "clientValue")->text(), QStringLiteral("—"));
    EXPECT_EQ(part(win, "distributorValue")->text(), QStringLiteral("Non configuré"));
    EXPECT_EQ(part(win, "betaNote"), nullptr);
    EXPECT_TRUE(part<Switch>(win, "startupSwitch")->isChecked());
    EXPECT_TRUE(part(win, "hotkeyHint")->text().isEmpty());
    EXPECT_TRUE(part(win, "updateStatus")->text().isEmpty());
    EXPECT_FALSE(win->recording());
}

TEST_F(SettingsWindowTest, ShowsIdentityBetaNoteAndSwitchFromTheStore) {
    config_->set(settings::CLIENT_NUMBER, "  C1234 ");
    config_->set(settings::DISTRIBUTOR_NAME, "Marivane Informatique");
    config_->set(settings::BETA_UPDATES, true);
    config_->set(settings::RUN_AT_STARTUP, false);
    config_->set(settings::TRIGGER_KEY_DISPLAY, "F10");
    SettingsWindow* win = open();
    EXPECT_EQ(part(win, "clientValue")->text(), QStringLiteral("C1234"));
    EXPECT_EQ(part(win, "distributorValue")->text(), QStringLiteral("Marivane Informatique"));
    ASSERT_NE(part(win, "betaNote"), nullptr);
    EXPECT_EQ(part(win, "betaNote")->text(),
              QStringLiteral("Canal bêta : vous recevez les builds d’essai (admin)."));
    EXPECT_FALSE(part<Switch>(win, "startupSwitch")->isChecked());
    EXPECT_EQ(part(win, "hotkeyLabel")->text(), QStringLiteral("F10"));
}

TEST_F(SettingsWindowTest, CardsStackBelow500AndStandSideBySideFrom500) {
    SettingsWindow* win = show(527, 540);
    ASSERT_EQ(win->parameters_tab()->width(), 499);
    EXPECT_FALSE(win->dual_side_by_side());
    QRect st = part<QFrame>(win, "startupCard")->geometry(),
          up = part<QFrame>(win, "updateCard")->geometry();
    EXPECT_EQ(up.top() - st.bottom() - 1, 10);
    EXPECT_EQ(st.left(), up.left());
    EXPECT_EQ(st.width(), part<QFrame>(win, "dualRow")->width());

    win->resize(528, 540);
    settle(win);
    ASSERT_EQ(win->parameters_tab()->width(), 500);
    EXPECT_TRUE(win->dual_side_by_side());
    st = part<QFrame>(win, "startupCard")->geometry();
    up = part<QFrame>(win, "updateCard")->geometry();
    EXPECT_EQ(up.left() - st.right() - 1, 12);
    EXPECT_EQ(st.top(), up.top());
    EXPECT_EQ(st.height(), up.height());
    // The key name fills its card; the start-up title wraps beside its switch, within its card.
    const QRect key_card = part<QFrame>(win, "keyCard")->geometry();
    EXPECT_GE(part(win, "hotkeyLabel")->width(), key_card.width() - 28);
    EXPECT_TRUE(part(win, "startupTitle")->wordWrap());
    const QRect title = part(win, "startupTitle")->geometry();
    EXPECT_LT(title.right(), part<QWidget>(win, "startupSwitch")->geometry().left());
    EXPECT_GE(title.left(), 0);
}

TEST_F(SettingsWindowTest, ManyResizeNotificationsGiveOneLayoutPass) {
    SettingsWindow* win = show();
    const int before = win->layout_passes();
    for (int i = 0; i < 20; ++i) {
        win->on_window_configure();
        QApplication::processEvents();
    }
    EXPECT_TRUE(win->resize_pending());
    ASSERT_TRUE(test::wait_until([&] { return win->layout_passes() > before; }));
    test::run_events_for(200);
    EXPECT_EQ(win->layout_passes(), before + 1);
    EXPECT_FALSE(win->resize_pending());
}

TEST_F(SettingsWindowTest, RecordsAcceptedKeyAfterUnsupportedOne) {
    SettingsWindow* win = show();
    part<QPushButton>(win, "recordButton")->click();
    EXPECT_TRUE(win->recording());
    EXPECT_EQ(part<QPushButton>(win, "recordButton")->text(),
              QStringLiteral("Appuyez sur la touche…"));
    EXPECT_TRUE(part<QPushButton>(win, "recordButton")->styleSheet().contains("#cd3a3a"));
    EXPECT_EQ(part(win, "hotkeyHint")->text(), QStringLiteral("En attente…"));
    ASSERT_EQ(watches_.count(), 1u);

    press_key(win, Qt::Key_A);
    EXPECT_EQ(part(win, "hotkeyHint")->text(), QStringLiteral("Touche non supportée, réessayez."));
    EXPECT_TRUE(colour_of(part(win, "hotkeyHint")).contains("#6a7483"));
    EXPECT_TRUE(win->recording());

    EXPECT_FALSE(watches_.feed(0, platform::Key::F9));
    EXPECT_FALSE(win->recording());
    ConfigManager disk(tmp_.path() / "Velorin2");
    EXPECT_EQ(disk.value(settings::TRIGGER_KEY), "f9");
    EXPECT_EQ(disk.value(settings::TRIGGER_KEY_DISPLAY), "F9");

    ASSERT_TRUE(test::wait_until([&] { return !hotkey_changes_.empty(); }));
    EXPECT_EQ(hotkey_changes_, std::vector<std::string>{"f9"});
    EXPECT_EQ(saved_key_at_callback_, "f9");
    EXPECT_EQ(part(win, "hotkeyLabel")->text(), QStringLiteral("F9"));
    EXPECT_EQ(part<QPushButton>(win, "recordButton")->text(), QStringLiteral("Changer la touche"));
    EXPECT_EQ(part(win, "hotkeyHint")->text(), QStringLiteral("Touche enregistrée : F9"));
    EXPECT_TRUE(colour_of(part(win, "hotkeyHint")).contains("#0b835c"));

    // After a success every hint is green.
    part<QPushButton>(win, "recordButton")->click();
    EXPECT_TRUE(colour_of(part(win, "hotkeyHint")).contains("#0b835c"));
}

TEST_F(SettingsWindowTest, TwoWaitsSaveTheKeyOnce) {
    SettingsWindow* win = show();
    part<QPushButton>(win, "recordButton")->click();
    part<QPushButton>(win, "recordButton")->click();
    ASSERT_EQ(watches_.count(), 2u);
    std::thread a([&] { watches_.feed(0, platform::Key::Home); });
    std::thread b([&] { watches_.feed(1, platform::Key::Home); });
    a.join();
    b.join();
    test::run_events_for(100);
    EXPECT_EQ(hotkey_changes_, std::vector<std::string>{"home"});
    EXPECT_EQ(part(win, "hotkeyLabel")->text(), QStringLiteral("Début"));
    // A later key on an ended wait changes nothing.
    EXPECT_FALSE(watches_.feed(0, platform::Key::F12));
    EXPECT_EQ(config_->value(settings::TRIGGER_KEY), "home");
}

TEST_F(SettingsWindowTest, KeyAfterCloseIsSavedWithoutCallback) {
    SettingsWindow* win = show();
    part<QPushButton>(win, "recordButton")->click();
    win->close();
    ASSERT_TRUE(test::wait_until([&] { return window_.isNull(); }));
    watches_.feed(0, platform::Key::PageDown);
    test::run_events_for(100);
    EXPECT_TRUE(hotkey_changes_.empty());
    ConfigManager disk(tmp_.path() / "Velorin2");
    EXPECT_EQ(disk.value(settings::TRIGGER_KEY), "page_down");
    EXPECT_EQ(disk.value(settings::TRIGGER_KEY_DISPLAY), "Page suiv");
}

TEST_F(SettingsWindowTest, StartupSwitchSavesBeforeTheCallback) {
    SettingsWindow* win = show();
    part<Switch>(win, "startupSwitch")->click();
    EXPECT_EQ(startup_changes_, std::vector<bool>{false});
    EXPECT_FALSE(saved_startup_at_callback_);
    part<Switch>(win, "startupSwitch")->click();
    EXPECT_EQ(startup_changes_, (std::vector<bool>{false, true}));
    EXPECT_TRUE(saved_startup_at_callback_);
}

TEST_F(SettingsWindowTest, UpdateCheckShowsProgressThenTheOutcomeItAskedFor) {
    using Kind = UpdateCheckOutcome::Kind;
    struct Case {
        UpdateCheckOutcome outcome;
        const char* text;
        const char* colour;
    };
    const Case cases[] = {
        {{Kind::UpToDate, ""}, "À jour — aucune mise à jour disponible.", "#0b835c"},
        {{Kind::Failed, "Échec du téléchargement."}, "Échec du téléchargement.", "#dc2626"},
        {{Kind::Installing, "2.2.0"},
         "Version 2.2.0 — installation silencieuse en cours. Fermeture automatique du logiciel, "
         "puis relance une fois terminé.",
         "#0b835c"},
    };
    SettingsWindow* win = show();
    QSignalSpy requests(win, &SettingsWindow::update_check_requested);
    auto* button = win->findChild<QPushButton*>(QStringLiteral("updateButton"));
    ASSERT_NE(button, nullptr);
    // A check the window did not ask for (background, tray) leaves the line alone.
    const QString before = part(win, "updateStatus")->text();
    win->show_update_outcome({Kind::Failed, "Réseau"});
    EXPECT_EQ(part(win, "updateStatus")->text(), before);
    for (const Case& c : cases) {
        button->click();
        EXPECT_EQ(part(win, "updateStatus")->text(), QStringLiteral("Vérification en cours…"));
        win->show_update_outcome(c.outcome);
        EXPECT_EQ(part(win, "updateStatus")->text(), QString::fromUtf8(c.text));
        EXPECT_TRUE(colour_of(part(win, "updateStatus")).contains(QLatin1String(c.colour)));
        // One line per check asked for.
        win->show_update_outcome({Kind::Failed, "plus tard"});
        EXPECT_EQ(part(win, "updateStatus")->text(), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(requests.count(), 3);

    // Asked twice before the first answer: both answers reach the line, nothing after them.
    button->click();
    button->click();
    win->show_update_outcome({Kind::Failed, "première"});
    EXPECT_EQ(part(win, "updateStatus")->text(), QStringLiteral("première"));
    win->show_update_outcome({Kind::UpToDate, ""});
    EXPECT_EQ(part(win, "updateStatus")->text(),
              QStringLiteral("À jour — aucune mise à jour disponible."));
    win->show_update_outcome({Kind::Failed, "plus tard"});
    EXPECT_EQ(part(win, "updateStatus")->text(),
              QStringLiteral("À jour — aucune mise à jour disponible."));
}

// Names and texts from the service are shown as written: Qt would otherwise take them for rich
// text, and an <img> naming a share makes Windows hand the user's credentials to that host.
TEST_F(SettingsWindowTest, TextFromOutsideIsNeverRichText) {
    const QString name = QStringLiteral("<img src=\"file://198.51.100.7/share/x.png\"><b>Acme</b>");
    const QString about = QStringLiteral("<a href=\"file:///etc\">Nous</a> & <i>vous</i>");
    config_->set(settings::DISTRIBUTOR_NAME, name.toStdString());
    config_->set(settings::CLIENT_NUMBER, "<b>C1</b>");
    config_->set(settings::ABOUT_DISTRIBUTOR, {{"text", about.toStdString()}});
    config_->set(settings::TRIGGER_KEY_DISPLAY, "<u>F9</u>");
    SettingsWindow* win = show();
    win->select_tab(QStringLiteral("À propos"));
    part<QPushButton>(win, "updateButton")->click();
    win->show_update_outcome(
        {UpdateCheckOutcome::Kind::Failed, "<img src=\"file://198.51.100.7/s/y.png\">échec"});
    ASSERT_TRUE(test::wait_until(
        [&] { return part(win, "updateStatus")->text().endsWith(QStringLiteral("échec")); }));

    for (QLabel* label :
         {part(win, "distributorValue"), part(win, "distributorText"), part(win, "clientValue"),
          part(win, "hotkeyLabel"), part(win, "updateStatus")}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        // The tags are shown as characters: the label needs the width of the literal text.
        const QString first_line = label->text().split(QLatin1Char('\n')).front();
        if (!label->wordWrap()) {
            EXPECT_GE(label->sizeHint().width(),
                      QFontMetrics(label->font()).horizontalAdvance(first_line));
        }
    }
    EXPECT_EQ(part(win, "distributorValue")->text(), name);
    EXPECT_EQ(part(win, "distributorText")->text(), about);
    // Every other label of both tabs as well, but the product's own word mark.
    for (QLabel* label : win->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || label->objectName() == QStringLiteral("aboutWordmark"))
            continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST_F(SettingsWindowTest, ResetAsksTheRightQuestionAndActsOnTheAnswer) {
    struct Case {
        Qt::KeyboardModifiers mods;
        bool answer;
        const char* title;
        bool developer;
    };
    const Case cases[] = {
        {Qt::NoModifier, false, "Réinitialiser le logiciel", false},
        {Qt::ControlModifier, false, "Réinitialisation (mode développeur)", true},
        {Qt::ShiftModifier | Qt::AltModifier, false, "Réinitialisation (mode développeur)", true},
        {Qt::NoModifier, true, "Réinitialiser le logiciel", false},
        {Qt::ShiftModifier, true, "Réinitialisation (mode développeur)", true},
    };
    for (const Case& c : cases) {
        reconfigured_.clear();
        SettingsWindow* win = show();
        test::ScriptedAnswers answers{c.answer};
        click(part<ClickLabel>(win, "resetLink"), c.mods);
        const std::vector<Question::Asked> asked = answers.asked();
        ASSERT_EQ(asked.size(), 1u) << c.title;
        EXPECT_EQ(asked[0].title, QString::fromUtf8(c.title));
        if (c.developer) {
            EXPECT_TRUE(asked[0].text.endsWith(QStringLiteral("\n\nContinuer ?")));
        } else {
            EXPECT_EQ(asked[0].text,
                      QStringLiteral("Cette action va supprimer la configuration locale puis "
                                     "redémarrer Velorin2.\n\nVoulez-vous continuer ?"));
        }
        if (!c.answer) {
            test::run_events_for(50);
            EXPECT_FALSE(window_.isNull());
            EXPECT_TRUE(reconfigured_.empty());
            continue;
        }
        ASSERT_TRUE(test::wait_until([&] { return !reconfigured_.empty(); }));
        EXPECT_TRUE(window_.isNull());
        EXPECT_EQ(reconfigured_, std::vector<bool>{c.developer});
    }
}

// The requests waiting to leave go with the configuration: the question says so when some wait.
TEST_F(SettingsWindowTest, ResetQuestionSaysThatWaitingRequestsGoToo) {
    const std::pair<int, const char*> cases[] = {
        {1, "La demande en attente sera supprimée sans être envoyée.\n\n"},
        {3, "Les 3 demandes en attente seront supprimées sans être envoyées.\n\n"},
    };
    for (const auto& [waiting, sentence] : cases) {
        for (const bool developer : {false, true}) {
            SettingsWindow* win = show();
            win->parameters_tab()->outbox_card()->set_waiting(waiting);
            test::ScriptedAnswers answers{false};
            click(part<ClickLabel>(win, "resetLink"),
                  developer ? Qt::ControlModifier : Qt::NoModifier);
            ASSERT_EQ(answers.asked().size(), 1u);
            const QString text = answers.asked()[0].text;
            EXPECT_EQ(
                text,
                developer
                    ? QStringLiteral("Réinitialisation en mode développeur : la configuration "
                                     "locale sera effacée et le logiciel redémarrera.\n\n"
                                     "Aucune migration Velorin 1, ni lecture Trevani / "
                                     "partage serveur ne sera tentée — vous pourrez saisir "
                                     "le distributeur et le numéro client.\n\n") +
                          QString::fromUtf8(sentence) + QStringLiteral("Continuer ?")
                    : QStringLiteral("Cette action va supprimer la configuration locale puis "
                                     "redémarrer Velorin2.\n\n") +
                          QString::fromUtf8(sentence) + QStringLiteral("Voulez-vous continuer ?"));
            delete win;
        }
    }
}

TEST_F(SettingsWindowTest, ResetQuestionButtonsReadOuiAndNon) {
    SettingsWindow* win = show();
    QStringList texts;
    QTimer watcher;  // answers the real question box as soon as it shows
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            for (QAbstractButton* b : box->buttons()) texts << b->text();
            watcher.stop();
            box->button(QMessageBox::No)->click();
            return;
        }
    });
    watcher.start(20);
    click(part<ClickLabel>(win, "resetLink"));
    texts.sort();
    EXPECT_EQ(texts, QStringList({QStringLiteral("Non"), QStringLiteral("Oui")}));
    test::run_events_for(50);
    EXPECT_FALSE(window_.isNull());
    EXPECT_TRUE(reconfigured_.empty());
}

TEST_F(SettingsWindowTest, ResetWithoutCallbackDoesNothing) {
    SettingsWindow* win = open(false);
    win->show();
    test::ScriptedAnswers answers{true};
    click(part<ClickLabel>(win, "resetLink"));
    EXPECT_TRUE(answers.asked().empty());
    test::run_events_for(50);
    EXPECT_FALSE(window_.isNull());
}

// --- About tab ---

class AboutTabTest : public SettingsWindowTest {
  protected:
    void set_about(const Json& about) { config_->set(settings::ABOUT_DISTRIBUTOR, about); }
    // The branding folder, where the program keeps its copy of the logo.
    std::filesystem::path branding() const { return config_->config_dir() / "branding"; }
    std::string write_png(const std::string& name, int w, int h) {
        return write_png_at(branding() / name, w, h);
    }
    std::string write_png_at(const std::filesystem::path& path, int w, int h) {
        std::filesystem::create_directories(path.parent_path());
        QByteArray bytes = png_bytes(w, h);
        test::write_file(path, std::string(bytes.constData(), bytes.size()));
        return path.string();
    }
    QSize shown_logo_size(SettingsWindow* win) {
        QLabel* logo = win->about_tab()->distributor_logo_label();
        return logo ? logo->pixmap().size() : QSize();
    }
    test::LocalHttpServer server_;
};

TEST_F(AboutTabTest, RecordAbsentOrNotAMapGivesNoTextAndNoLogo) {
    for (const Json& about : {Json(nullptr), Json("texte"), Json::array({1, 2})}) {
        set_about(about);
        SettingsWindow* win = show();
        win->select_tab(QStringLiteral("À propos"));
        EXPECT_TRUE(part(win, "distributorText")->text().isEmpty());
        EXPECT_EQ(win->about_tab()->distributor_logo_label(), nullptr);
        EXPECT_TRUE(win->about_tab()->last_about_logo_url().isEmpty());
        delete win;
    }
}

TEST_F(AboutTabTest, MissingCachedFileWithoutUrlStartsNothing) {
    set_about({{"text", " Votre partenaire "},
               {"logo_url", ""},
               {"logo_local_path", (branding() / "gone.png").string()}});
    SettingsWindow* win = show();
    const int loads = AboutTab::logo_loads_started_for_tests();
    win->select_tab(QStringLiteral("À propos"));
    EXPECT_EQ(part(win, "distributorText")->text(), QStringLiteral("Votre partenaire"));
    EXPECT_EQ(AboutTab::logo_loads_started_for_tests(), loads);
    EXPECT_TRUE(win->about_tab()->last_about_logo_url().isEmpty());
}

TEST_F(AboutTabTest, CachedFileWinsOverUrlAndIsFittedOnce) {
    ASSERT_TRUE(server_.ok());
    server_.set_reply("/logo.png", test::Reply(200, "", "image/png"));
    const std::string local = write_png("logo.png", 560, 100);
    const std::string url = server_.url("/logo.png");
    set_about({{"text", "Texte"}, {"logo_url", url}, {"logo_local_path", local}});
    SettingsWindow* win = show();
    const int loads = AboutTab::logo_loads_started_for_tests();
    win->select_tab(QStringLiteral("À propos"));
    ASSERT_TRUE(
        test::wait_until([&] { return win->about_tab()->distributor_logo_label() != nullptr; }));
    EXPECT_EQ(shown_logo_size(win), QSize(280, 50));
    EXPECT_EQ(server_.hits("/logo.png"), 0);
    EXPECT_EQ(win->about_tab()->last_about_logo_url(), QString::fromStdString(url + "|" + local));

    // Same record, logo shown: nothing is read again.
    win->select_tab(QStringLiteral("Paramètres"));
    win->select_tab(QStringLiteral("À propos"));
    EXPECT_EQ(AboutTab::logo_loads_started_for_tests(), loads + 1);
    EXPECT_NE(win->about_tab()->distributor_logo_label(), nullptr);
}

TEST_F(AboutTabTest, ARecordedPathOutsideTheBrandingFolderIsNeverRead) {
    ASSERT_TRUE(server_.ok());
    QByteArray bytes = png_bytes(100, 50);
    server_.set_reply("/logo.png",
                      test::Reply(200, std::string(bytes.constData(), bytes.size()), "image/png"));
    // Real pictures, none of them in the branding folder itself.
    const std::string outside = write_png_at(tmp_.path() / "elsewhere" / "logo.png", 560, 100);
    const std::string beside = write_png_at(config_->config_dir() / "logo.png", 560, 100);
    std::filesystem::create_directories(branding());
    const std::filesystem::path link = branding() / "lien.png";
    std::filesystem::create_symlink(outside, link);
    const std::string cases[] = {
        outside,
        beside,
        (branding() / ".." / "logo.png").string(),
        link.string(),
        "//127.0.0.1/partage/logo.png",
        "\\\\127.0.0.1\\partage\\logo.png",
        "branding/logo.png",
    };
    for (const std::string& local : cases) {
        // With a URL, the URL is used instead: the logo shows at its own size, not the file's.
        server_.clear_received();
        set_about(
            {{"text", "T"}, {"logo_url", server_.url("/logo.png")}, {"logo_local_path", local}});
        SettingsWindow* win = show();
        win->select_tab(QStringLiteral("À propos"));
        ASSERT_TRUE(test::wait_until([&] {
            return win->about_tab()->distributor_logo_label() != nullptr;
        })) << local;
        EXPECT_EQ(shown_logo_size(win), QSize(100, 50)) << local;
        EXPECT_EQ(server_.hits("/logo.png"), 1) << local;
        delete win;
        // Without one, no logo; a path outside the folder is not even looked at.
        set_about({{"text", "T"}, {"logo_url", ""}, {"logo_local_path", local}});
        win = show();
        const int loads = AboutTab::logo_loads_started_for_tests();
        win->select_tab(QStringLiteral("À propos"));
        test::run_events_for(300);
        if (local != link.string()) {
            EXPECT_EQ(AboutTab::logo_loads_started_for_tests(), loads) << local;
        }
        EXPECT_EQ(win->about_tab()->distributor_logo_label(), nullptr) << local;
        delete win;
    }
}

TEST_F(AboutTabTest, DownloadsWhenNoCachedFileAndNeverEnlarges) {
    ASSERT_TRUE(server_.ok());
    QByteArray bytes = png_bytes(100, 50);
    server_.set_reply("/small.png",
                      test::Reply(200, std::string(bytes.constData(), bytes.size()), "image/png"));
    set_about({{"text", ""}, {"logo_url", server_.url("/small.png")}, {"logo_local_path", ""}});
    SettingsWindow* win = show();
    win->select_tab(QStringLiteral("À propos"));
    ASSERT_TRUE(
        test::wait_until([&] { return win->about_tab()->distributor_logo_label() != nullptr; }));
    EXPECT_EQ(shown_logo_size(win), QSize(100, 50));
    EXPECT_EQ(server_.hits("/small.png"), 1);
}

TEST_F(AboutTabTest, FailedDownloadShowsNoLogoAndRetriesOnNextSelection) {
    ASSERT_TRUE(server_.ok());
    server_.set_reply("/missing.png", test::Reply(404, "no", "text/plain"));
    set_about({{"text", "Texte"}, {"logo_url", server_.url("/missing.png")}});
    SettingsWindow* win = show();
    win->select_tab(QStringLiteral("À propos"));
    ASSERT_TRUE(test::wait_until([&] { return server_.hits("/missing.png") == 1; }));
    test::run_events_for(100);
    EXPECT_EQ(win->about_tab()->distributor_logo_label(), nullptr);
    EXPECT_EQ(part(win, "distributorText")->text(), QStringLiteral("Texte"));
    win->select_tab(QStringLiteral("À propos"));
    EXPECT_TRUE(test::wait_until([&] { return server_.hits("/missing.png") == 2; }));
}

TEST_F(AboutTabTest, TextsWrapFortyPixelsShortOfTheTabWidth) {
    SettingsWindow* win = show();
    win->select_tab(QStringLiteral("À propos"));
    settle(win);
    test::run_events_for(120);
    EXPECT_EQ(part<QWidget>(win, "aboutWrap")->width(), 560 - 28);
    for (QSize size : {QSize(560, 540), QSize(340, 400)}) {
        win->resize(size);
        settle(win);
        // The body is the width the texts share (the tab's, less a scroll bar when it shows).
        const int bw = part<QWidget>(win, "aboutBody")->width();
        QLabel* sentence = part(win, "aboutSubtitle");
        QLabel* text = part(win, "distributorText");
        EXPECT_EQ(sentence->contentsRect().width(), bw - 40) << size.width();
        EXPECT_EQ(sentence->x(), 20) << "centred";
        EXPECT_EQ(text->contentsRect().width(), bw - 40) << size.width();
        EXPECT_EQ(text->x(), 4) << "from the left edge";
    }
}

TEST_F(AboutTabTest, WithoutMakerLogoTheStaticMarkShowsAndNoIntroExists) {
    SettingsWindow* win = show();
    EXPECT_EQ(win->about_tab()->intro(), nullptr);
    win->select_tab(QStringLiteral("À propos"));
    test::run_events_for(120);
    EXPECT_TRUE(part<QWidget>(win, "aboutProductMark")->isVisible());
    EXPECT_FALSE(part<QWidget>(win, "aboutAnimation")->isVisible());
    EXPECT_NE(win->findChild<QLabel*>(QStringLiteral("aboutProductIcon")), nullptr);
}

TEST_F(AboutTabTest, WithMakerLogoEachSelectionReplaysTheIntro) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources/Dovrel.png"),
                            QString::fromStdString((res_ / "Dovrel.png").string())));
    SettingsWindow* win = show();
    ASSERT_NE(win->about_tab()->intro(), nullptr);
    EXPECT_FALSE(win->about_tab()->intro()->running());
    win->select_tab(QStringLiteral("À propos"));
    ASSERT_TRUE(test::wait_until([&] { return win->about_tab()->intro()->frames_shown() > 3; }));
    EXPECT_TRUE(part<QWidget>(win, "aboutAnimation")->isVisible());
    EXPECT_FALSE(part<QWidget>(win, "aboutProductMark")->isVisible());

    win->select_tab(QStringLiteral("Paramètres"));
    win->select_tab(QStringLiteral("À propos"));
    ASSERT_TRUE(test::wait_until([&] { return win->about_tab()->intro()->running(); }));
    EXPECT_EQ(win->about_tab()->intro()->phase(), DovrelLogoIntroPlayer::Phase::Run);
    win->close();
    ASSERT_TRUE(test::wait_until([&] { return window_.isNull(); }));
}

// Draws both tabs at the preferred and minimum size, with a usual and a very long distributor;
// the pictures go to VELORIN2_SETTINGS_SHOTS when it names a folder (to look at them).
TEST_F(AboutTabTest, Screenshots) {
    test::TempDir scratch;
    QString dir = qEnvironmentVariable("VELORIN2_SETTINGS_SHOTS");
    if (dir.isEmpty()) dir = QString::fromStdString(scratch.path().string());
    QDir().mkpath(dir);
    QFile::copy(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources/Dovrel.png"),
                QString::fromStdString((res_ / "Dovrel.png").string()));
    const std::string logo = write_png("dist.png", 240, 80);
    config_->set(settings::CLIENT_NUMBER, "C20417");
    config_->set(settings::BETA_UPDATES, true);
    // A usual distributor, and one whose name and text are far longer than the cards.
    const std::pair<const char*, const char*> distributors[] = {
        {"Marivane Informatique",
         "Marivane Informatique accompagne les commerces de la région depuis 2004 : "
         "assistance, matériel et formation."},
        {"Groupement des Services Informatiques et Bureautiques de la Vallée du Rhône",
         "Le Groupement des Services Informatiques et Bureautiques de la Vallée du Rhône "
         "accompagne plus de deux cents commerces, cabinets et ateliers : assistance à "
         "distance, matériel, réseaux, sauvegardes et formation, du lundi au samedi."},
    };
    for (std::size_t i = 0; i < std::size(distributors); ++i) {
        config_->set(settings::DISTRIBUTOR_NAME, distributors[i].first);
        set_about({{"text", distributors[i].second}, {"logo_local_path", logo}});
        const QString name = i == 0 ? QString() : QStringLiteral("long_");
        for (QSize size : {QSize(560, 540), QSize(340, 400)}) {
            SettingsWindow* win = show(size.width(), size.height());
            EXPECT_TRUE(win->grab().save(QStringLiteral("%1/%2params_%3x%4.png")
                                             .arg(dir, name)
                                             .arg(size.width())
                                             .arg(size.height())));
            win->select_tab(QStringLiteral("À propos"));
            test::run_events_for(3500);  // the intro ends on the product mark
            EXPECT_TRUE(win->grab().save(QStringLiteral("%1/%2about_%3x%4.png")
                                             .arg(dir, name)
                                             .arg(size.width())
                                             .arg(size.height())));
            delete win;
        }
    }
}
