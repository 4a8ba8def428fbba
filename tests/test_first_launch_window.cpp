// labels: threads
#include <gtest/gtest.h>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <fstream>
#include <memory>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/sync_manager.h"
#include "support/find_child.h"
#include "support/settle.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "ui/setup/first_launch_window.h"

namespace {

using Json = nlohmann::ordered_json;

// A wizard that the test can drop safely whether or not it already finished.
struct Wizard {
    // Becomes null when Qt deletes the window by itself after the wizard ends, so the delete in
    // the destructor then does nothing instead of freeing the window twice.
    QPointer<FirstLaunchWindow> window;
    // Keeps every completed signal rather than the last one, so a test can see that none came or
    // that one came twice.
    std::vector<FirstLaunchResult> results;
    ~Wizard() { delete window.data(); }
    // Tests hold a unique_ptr to this struct: (*w)-> reaches the window through this operator,
    // while w-> reaches the struct's own fields.
    FirstLaunchWindow* operator->() const { return window.data(); }
};

std::unique_ptr<Wizard> open_wizard(std::shared_ptr<ApiClient> api = nullptr,
                                    std::shared_ptr<SyncManager> sync = nullptr,
                                    FirstLaunchOptions options = {}) {
    // Allocated on the heap because the signal handler keeps its address. Moving the unique_ptr to
    // the caller leaves that address valid, and the destructor deletes the window before the
    // results go away.
    auto wizard = std::make_unique<Wizard>();
    Wizard* raw = wizard.get();
    wizard->window = new FirstLaunchWindow(
        Services{.api = std::move(api), .sync = std::move(sync), .version = "2.1.8"}, options);
    // Connected before the window is shown, so that an early completed signal is not missed.
    QObject::connect(wizard->window, &FirstLaunchWindow::completed,
                     [raw](FirstLaunchResult r) { raw->results.push_back(r); });
    wizard->window->show();
    return wizard;
}

// is_beta is a Json value rather than a number, so that tests can give it text or null.
Json record(int id, const std::string& name, const std::string& slug, Json is_beta = 0) {
    return Json{{"id", id}, {"name", name}, {"slug", slug}, {"is_beta", is_beta}};
}

// Goes through the program's own parser, so the wizard gets entries of the same form as those read
// from a server's list.
FirstLaunchWindow::Entries entries(std::initializer_list<Json> list) {
    Json array = Json::array();
    for (const Json& record : list) array.push_back(record);
    return records::parse_distributor_entries(array);
}

QString error_text(const Wizard& w) {
    return w->error_label()->text();
}

// Spaces are trimmed, letters put in upper case, and a code made of digits gets a "C" in front. "
// c12345 " already has its letter and becomes "C12345", without a second one. Length is not
// checked here: 20 digits give 21 characters.
TEST(FirstLaunchRules, NormalizesClientCode) {
    const std::pair<std::string, std::string> cases[] = {
        {"12345", "C12345"}, {"  c12345 ", "C12345"},
        {"X123", "X123"},    {"", ""},
        {"AB-12", "AB-12"},  {std::string(20, '7'), "C" + std::string(20, '7')},
    };
    for (const auto& [raw, want] : cases) {
        EXPECT_EQ(FirstLaunchWindow::normalize_client_code(raw), want) << raw;
    }
}

// Passing true removes beta entries. 1 and "1" count as beta, so B and C go; "abc", an empty text,
// null and a missing field do not, so D to G stay. The number, the text and the array at the end
// are dropped by the parser, so they are absent from both results.
TEST(FirstLaunchRules, FiltersBetaAndNonRecords) {
    const Json raw = Json::array({record(1, "A", "a", 0), record(2, "B", "b", 1),
                                  record(3, "C", "c", "1"), record(4, "D", "d", "abc"),
                                  record(5, "E", "e", ""), record(6, "F", "f", nullptr),
                                  Json{{"id", 7}, {"name", "G"}}, 5, "text", Json::array()});
    // Joining the names checks the content and the order of the list in one comparison.
    auto names = [](const FirstLaunchWindow::Entries& list) {
        std::string out;
        for (const auto& d : list) out += d.display_name();
        return out;
    };
    const auto listed = records::parse_distributor_entries(raw);
    EXPECT_EQ(names(FirstLaunchWindow::distributors_for_selectable_list(listed, true)), "ADEFG");
    EXPECT_EQ(names(FirstLaunchWindow::distributors_for_selectable_list(listed, false)), "ABCDEFG");
}

TEST(FirstLaunchRules, LogoFittedIntoTransparentSquare) {
    // Twice as wide as high: the long side goes from 48 to 24, so the height goes from 24 to 12,
    // leaving 6 transparent rows above and below.
    QImage wide(48, 24, QImage::Format_ARGB32);
    wide.fill(qRgba(0, 0, 255, 255));
    QByteArray raw;
    QBuffer buffer(&raw);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    const auto png = prepare_distributor_logo_png_bytes(raw);
    ASSERT_TRUE(png.has_value());
    // Put into one known pixel format, so the colour comparisons do not depend on how the PNG was
    // decoded.
    const QImage square = QImage::fromData(*png).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(square.size(), QSize(24, 24));
    EXPECT_EQ(qAlpha(square.pixel(12, 5)), 0);  // 24 x 12 centred: rows 6 to 17
    EXPECT_EQ(qAlpha(square.pixel(12, 18)), 0);
    EXPECT_EQ(square.pixel(12, 6), qRgba(0, 0, 255, 255));
    EXPECT_EQ(square.pixel(0, 17), qRgba(0, 0, 255, 255));
    // Bytes that are not an image give no value, rather than an empty square.
    EXPECT_FALSE(prepare_distributor_logo_png_bytes(QByteArray("not an image")).has_value());
}

// Nothing has been put in the list, so a code of the right form gets past the first check and
// stops at the missing distributor. The code is checked first, whatever the state of the list.
TEST(FirstLaunchWindowTest, ValidationMessagesAndEntry) {
    auto w = open_wizard();
    struct Case {
        std::string typed, entry_after;
        const char* error;
    };
    // The normalised code is written back into the field even when it is refused. Twenty digits
    // become 21 characters with the added "C", one above the limit of 20, so the third row fails
    // on format.
    const Case cases[] = {
        {"", "", "Format invalide (1-20 caractères alphanumériques)."},
        {"AB-12", "AB-12", "Format invalide (1-20 caractères alphanumériques)."},
        {std::string(20, '1'), "C" + std::string(20, '1'),
         "Format invalide (1-20 caractères alphanumériques)."},
        {"12345", "C12345", "Sélectionnez un distributeur valide."},
        {"x123", "X123", "Sélectionnez un distributeur valide."},
    };
    for (const Case& c : cases) {
        (*w)->client_entry()->setText(QString::fromStdString(c.typed));
        (*w)->validate();
        EXPECT_EQ((*w)->client_entry()->text().toStdString(), c.entry_after) << c.typed;
        EXPECT_EQ(error_text(*w), QString::fromUtf8(c.error)) << c.typed;
        // A refused entry must leave the button usable, so the user can correct it and try again.
        EXPECT_TRUE((*w)->configure_button()->isEnabled());
    }
}

TEST(FirstLaunchWindowTest, UpperCasesWhileTypingAndKeepsCursor) {
    // A prefilled code is trimmed and put in upper case as the wizard opens, without a key being
    // pressed.
    auto w = open_wizard(nullptr, nullptr, {.prefill_client = std::string("  c77 ")});
    QLineEdit* entry = (*w)->client_entry();
    EXPECT_EQ(entry->text(), QStringLiteral("C77"));
    entry->setText(QStringLiteral("c12ab"));
    // Replacing the text of a QLineEdit moves the cursor to the end, so the wizard has to put it
    // back; otherwise typing in the middle of a code would jump.
    entry->setCursorPosition(2);
    // A key release inserts no character by itself, so the text changes just by the upper-casing
    // that it triggers.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(entry, &release);
    EXPECT_EQ(entry->text(), QStringLiteral("C12AB"));
    EXPECT_EQ(entry->cursorPosition(), 2);
}

TEST(FirstLaunchWindowTest, PreferredSlugAndDuplicateNames) {
    // The preferred slug is compared without its spaces and without regard to case.
    auto w =
        open_wizard(nullptr, nullptr, {.preferred_distributor_slug = std::string(" MariVane ")});
    // An empty slug is never taken; "mari" is contained in "marivane" and comes first.
    (*w)->populate_distributors(entries({record(9, "Sans slug", ""), record(1, "Mari", "mari"),
                                         record(2, "Marivane Sud", "marivane-sud")}));
    ASSERT_TRUE((*w)->selected_distributor().has_value());
    EXPECT_EQ((*w)->selected_distributor()->id.number(), 1);
    EXPECT_EQ((*w)->picker()->currentText(), QStringLiteral("Mari"));

    (*w)->populate_distributors(
        entries({record(3, "Autre", "autre"), record(2, "Marivane Sud", "marivane-sud")}));
    // The preference is applied again to a new list. Here it is the shorter text: "marivane" is
    // contained in "marivane-sud".
    EXPECT_EQ((*w)->selected_distributor()->id.number(), 2);

    // Two records with the same name: choosing either selects the first.
    (*w)->populate_distributors(entries({record(4, "Double", "d1"), record(5, "Double", "d2")}));
    (*w)->on_distributor_change(QStringLiteral("Double"));
    EXPECT_EQ((*w)->selected_distributor()->id.number(), 4);
    (*w)->on_distributor_change(QStringLiteral("Serveur indisponible"));
    // A text that matches no entry, such as a placeholder row, clears the earlier selection
    // instead of keeping it.
    EXPECT_FALSE((*w)->selected_distributor().has_value());
}

TEST(FirstLaunchWindowTest, NoticeSaysWhyTheWizardOpened) {
    auto plain = open_wizard();
    // Without a notice the label does not exist at all, rather than being there empty.
    EXPECT_EQ(test::find_child<QLabel>(plain->window.data(), "notice"), nullptr);
    const std::string why = "Velorin 1 a été trouvé, mais <b>pas</b> repris.";
    auto w = open_wizard(nullptr, nullptr, {.notice = why});
    QLabel* notice = test::child<QLabel>(w->window.data(), "notice");
    EXPECT_EQ(notice->text(), QString::fromStdString(why));
    // Plain text shows the tags as typed; Qt's automatic detection would take <b> for formatting.
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_TRUE(notice->isVisible());
}

TEST(FirstLaunchWindowTest, CloseButtonDoesNothingAndSkipEnds) {
    auto w = open_wizard();
    // close() returns false because the window ignores the request. The skip button is the way out
    // without configuring.
    EXPECT_FALSE((*w)->close());
    EXPECT_TRUE((*w)->isVisible());
    EXPECT_TRUE(w->results.empty());
    (*w)->skip_button()->click();
    EXPECT_EQ(w->results, std::vector{FirstLaunchResult::Skipped});
    EXPECT_FALSE((*w)->isVisible());
    // A deferred deletion waits for the event loop, which is not running here, so it is delivered
    // by hand before checking that the window is gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w->window.isNull());
}

// The code and the distributor are both valid, so the wizard enters its working state and then
// finds that it has nothing to configure with.
TEST(FirstLaunchWindowTest, MissingSyncManagerKeepsButtonDisabled) {
    auto w = open_wizard();
    (*w)->populate_distributors(entries({record(1, "Marivane", "marivane")}));
    (*w)->on_distributor_change(QStringLiteral("Marivane"));
    (*w)->client_entry()->setText(QStringLiteral("C1"));
    (*w)->validate();
    EXPECT_EQ((*w)->configure_button()->text(), QStringLiteral("Configuration..."));
    ASSERT_TRUE(test::wait_until([&] { return !error_text(*w).isEmpty(); }));
    EXPECT_EQ(error_text(*w), QStringLiteral("Erreur de configuration locale."));
    // Trying again could not help here, so the button stays disabled, unlike after a refusal by
    // the server.
    EXPECT_FALSE((*w)->configure_button()->isEnabled());
    EXPECT_TRUE(w->results.empty());
}

// Against the local stand-in service.
class FirstLaunchServiceTest : public ::testing::Test {
  protected:
    // The service must be running before its address is read, and the sync manager needs both the
    // store and the client. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(srv_.ok());
        store_ = std::make_shared<ConfigManager>(tmp_.path() / "Velorin2");
        api_ = std::make_shared<ApiClient>(srv_.base_url(), 5);
        sync_ = std::make_shared<SyncManager>(store_, api_);
    }
    // The list arrives later, so the loading text is checked at once and the wait follows. An
    // empty or failed load also adds a placeholder row, so the wait ends in those cases too.
    std::unique_ptr<Wizard> open(FirstLaunchOptions options = {}) {
        auto w = open_wizard(api_, sync_, options);
        EXPECT_EQ((*w)->status_label()->text(), QStringLiteral("Chargement de la liste..."));
        EXPECT_TRUE(test::wait_until([&] { return (*w)->picker()->count() > 0; }));
        return w;
    }
    static QStringList items(const Wizard& w) {
        QStringList out;
        for (int i = 0; i < w->picker()->count(); ++i) out << w->picker()->itemText(i);
        return out;
    }

    // Members are destroyed in reverse order, so the store, client and sync manager are released
    // before the service and the folders. The wizard is local to a test and goes before all of
    // them.
    test::ScopedAppData appdata_;
    test::TempDir tmp_;
    test::StandIn srv_;
    std::shared_ptr<ConfigManager> store_;
    std::shared_ptr<ApiClient> api_;
    std::shared_ptr<SyncManager> sync_;
};

TEST_F(FirstLaunchServiceTest, ListReadyWithoutBetaAndWithLogos) {
    auto w = open({.preferred_distributor_slug = std::string("marivane")});
    EXPECT_EQ(items(*w), (QStringList{"Marivane Informatique", "Techno Sud"}));
    EXPECT_TRUE((*w)->status_label()->parentWidget()->isHidden());
    ASSERT_TRUE((*w)->selected_distributor().has_value());
    EXPECT_EQ((*w)->selected_distributor()->id.number(), 1);
    EXPECT_EQ((*w)->picker()->currentText(), QStringLiteral("Marivane Informatique"));
    // Logos come after the names, so they need a wait of their own. A missing key would give an
    // empty image, which the size check below would catch.
    ASSERT_TRUE(test::wait_until([&] { return (*w)->logo_images().size() == 2; }));
    EXPECT_EQ((*w)->logo_images().value(2).size(), QSize(24, 24));
    EXPECT_FALSE((*w)->picker()->itemIcon(0).isNull());
}

// The beta entry is listed next to the two ordinary ones, with a notice. Without a preferred slug
// nothing is selected in advance.
TEST_F(FirstLaunchServiceTest, DeveloperModeListsBetaWithNotice) {
    auto w = open({.include_beta_distributors = true});
    EXPECT_EQ(items(*w).size(), 3);
    EXPECT_FALSE((*w)->status_label()->parentWidget()->isHidden());
    EXPECT_TRUE((*w)->status_label()->text().startsWith(QStringLiteral("Mode développeur")));
    EXPECT_FALSE((*w)->selected_distributor().has_value());
}

TEST_F(FirstLaunchServiceTest, OnlyBetaDistributors) {
    std::ifstream seed_file(VELORIN2_SOURCE_DIR "/tools/standin/seed.json");
    Json seed = Json::parse(seed_file);
    Json only_beta = Json::array();
    for (const Json& d : seed["distributors"]) {
        // A record without the field counts as an ordinary one and is left out of the reduced
        // list.
        if (d.value("is_beta", 0) != 0) only_beta.push_back(d);
    }
    seed["distributors"] = only_beta;
    // Must come before open(), since the wizard asks for the list as it opens.
    srv_.set_seed(seed);
    auto w = open();
    EXPECT_EQ(items(*w), QStringList{"Aucune organisation disponible"});
    EXPECT_EQ((*w)->picker()->currentText(), QStringLiteral("Aucune organisation disponible"));
    EXPECT_TRUE((*w)->status_label()->text().startsWith(
        QStringLiteral("Les organisations de test ne sont pas proposées ici.")));
    (*w)->client_entry()->setText(QStringLiteral("C1001"));
    (*w)->on_distributor_change((*w)->picker()->currentText());
    (*w)->validate();
    // The placeholder row can be the current text of the list, but it is not a distributor, so
    // validation still refuses it.
    EXPECT_EQ(error_text(*w), QStringLiteral("Sélectionnez un distributeur valide."));
}

TEST_F(FirstLaunchServiceTest, ServerUnavailable) {
    // Both list paths are made to fail, so neither can supply the list.
    srv_.set_failure("/distributors", "500");
    srv_.set_failure("/distributors.php", "500");
    auto w = open();
    EXPECT_EQ(items(*w), QStringList{"Serveur indisponible"});
    EXPECT_EQ((*w)->status_label()->text(),
              QStringLiteral("Serveur inaccessible. Vérifiez votre connexion."));
    EXPECT_FALSE((*w)->selected_distributor().has_value());
}

TEST_F(FirstLaunchServiceTest, BootstrapFailureThenSuccess) {
    auto w = open({.preferred_distributor_slug = std::string("marivane-informatique")});
    (*w)->client_entry()->setText(QStringLiteral("9999"));
    (*w)->validate();
    // The request runs in the background: the button is disabled right after validate() and
    // enabled again when the failure is known, which is what the next line waits for.
    EXPECT_FALSE((*w)->configure_button()->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return (*w)->configure_button()->isEnabled(); }));
    EXPECT_TRUE(error_text(*w).startsWith(QStringLiteral("Impossible de configurer : ")));
    EXPECT_EQ((*w)->configure_button()->text(), QStringLiteral("Configurer"));
    EXPECT_TRUE(w->results.empty());

    (*w)->client_entry()->setText(QStringLiteral("1001"));
    (*w)->validate();
    EXPECT_EQ((*w)->client_entry()->text(), QStringLiteral("C1001"));
    // The same window is used for the second attempt, so a failure must leave it able to succeed.
    // The digits typed are stored as the normalised "C1001".
    ASSERT_TRUE(test::wait_until([&] { return !w->results.empty(); }));
    EXPECT_EQ(w->results, std::vector{FirstLaunchResult::Configured});
    EXPECT_EQ(store_->value(settings::CLIENT_NUMBER), "C1001");
}

TEST_F(FirstLaunchServiceTest, UnsavedConfigurationIsShownAsAFailure) {
    auto w = open({.preferred_distributor_slug = std::string("marivane-informatique")});
    // Done once the wizard is open and before validate(), so that loading the list works and just
    // the saving fails.
    test::make_config_unwritable(store_->config_dir());
    (*w)->client_entry()->setText(QStringLiteral("C1001"));
    (*w)->validate();
    ASSERT_TRUE(test::wait_until([&] { return (*w)->configure_button()->isEnabled(); }));
    EXPECT_EQ(error_text(*w), QStringLiteral("Impossible de configurer : Configuration non "
                                             "enregistrée sur ce poste (dossier protégé ou "
                                             "disque plein)."));
    EXPECT_TRUE(w->results.empty()) << "the wizard does not say configured";
    // The store must not consider itself configured either, or it would disagree with what the
    // user was told.
    EXPECT_FALSE(store_->is_configured());
}

TEST_F(FirstLaunchServiceTest, SkipDoesNotBootstrap) {
    auto w = open({.preferred_distributor_slug = std::string("marivane")});
    (*w)->client_entry()->setText(QStringLiteral("C1001"));
    (*w)->skip_button()->click();
    EXPECT_EQ(w->results, std::vector{FirstLaunchResult::Skipped});
    // The code and the preselected distributor would have been enough to configure, so the absence
    // of a request shows that skipping really leaves them unused.
    EXPECT_TRUE(srv_.received("/client-config").empty());
}

}  // namespace
