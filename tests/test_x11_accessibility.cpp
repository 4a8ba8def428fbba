// What a screen reader gets from the windows, read over the accessibility bus (AT-SPI) by
// tools/e2e/a11y_tree.py from this very process: every control has a role and a name, the ticket
// window opens with the focus in the description, and a result card takes the focus with its
// text. The process gets a session bus of its own before the toolkit starts.
#include <gtest/gtest.h>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "support/find_child.h"
#include "support/programs.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/settings/settings_window.h"
#include "ui/setup/first_launch_window.h"
#include "ui/ticket/message_dialog.h"
#include "ui/ticket/overlays.h"
#include "ui/ticket/submission_flow.h"
#include "ui/ticket/ticket_window.h"

using json_fields::Json;

namespace {

// A session bus for this process, started before main() so that the toolkit's accessibility
// bridge finds it; the bus starts the accessibility bus itself when the bridge asks for it.
struct OwnSessionBus {
    // Stays 0 until the daemon has printed its process id. The destructor tests for that, because
    // kill() with pid 0 would signal the whole process group of the tests.
    long pid = 0;
    std::string error;
    // Runs during static initialisation, where no test can fail yet. A failure is therefore kept
    // in error, and SetUp() asserts that it is empty.
    OwnSessionBus() {
        // --fork puts the bus in the background, so the pipe reaches its end and pclose() can
        // return while the bus goes on running. Both values come out on descriptor 1, the address
        // read as the first line and the process id as the second.
        FILE* out = ::popen(
            "dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile", "r");
        if (!out) {
            error = "dbus-daemon did not start";
            return;
        }
        char address[512] = {}, pid_text[64] = {};
        const bool read =
            std::fgets(address, sizeof address, out) && std::fgets(pid_text, sizeof pid_text, out);
        ::pclose(out);
        if (!read) {
            error = "dbus-daemon gave no address";
            return;
        }
        // fgets() keeps the line end, which must not become part of the address in the
        // environment.
        std::string bus(address);
        while (!bus.empty() && (bus.back() == '\n' || bus.back() == '\r')) bus.pop_back();
        // atol() stops at the newline, so this line needs no trimming.
        pid = std::atol(pid_text);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    }
    // The forked daemon does not end with this process, so it is told to end here, when static
    // objects are destroyed after main().
    ~OwnSessionBus() {
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
};
OwnSessionBus g_bus;

// One object of the reader's output. Parent links are not kept, so the tests check roles, names
// and states but not nesting.
struct Node {
    QString role, name, description;
    QStringList states;
    bool focused() const { return states.contains(QStringLiteral("focused")); }
    bool showing() const { return states.contains(QStringLiteral("showing")); }
};

// Roles a user acts on: each must carry a name.
const QStringList CONTROL_ROLES = {
    QStringLiteral("push button"), QStringLiteral("toggle button"), QStringLiteral("check box"),
    QStringLiteral("combo box"),   QStringLiteral("text"),          QStringLiteral("entry"),
    QStringLiteral("link"),        QStringLiteral("page tab"),      QStringLiteral("password text"),
};

// The tree of this process as the screen reader reads it; the event loop keeps running
// meanwhile, since the bridge answers from it.
std::vector<Node> read_tree(std::string* error) {
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELORIN2_SOURCE_DIR "/tools/e2e/a11y_tree.py"),
                  QString::number(QCoreApplication::applicationPid()), QStringLiteral("15")});
    if (!reader.waitForStarted(5000)) {
        *error = "python3 did not start";
        return {};
    }
    // Polled rather than waited for with waitForFinished(), which would block this thread: the
    // reader would then wait for answers that this same thread has to give.
    test::wait_until([&] { return reader.state() == QProcess::NotRunning; }, 60000);
    // Still running after 60 seconds: the reader is killed and given 2 seconds to end, so that the
    // QProcess is not destroyed with its program alive.
    if (reader.state() != QProcess::NotRunning) {
        reader.kill();
        reader.waitForFinished(2000);
        *error = "the tree reader did not finish";
        return {};
    }
    if (reader.exitCode() != 0) {
        *error = reader.readAllStandardError().toStdString();
        return {};
    }
    std::vector<Node> nodes;
    // The reader prints one JSON object per line. Splitting leaves an empty piece after the last
    // newline, which is skipped.
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        // A line that is not a JSON object gives an empty object and so a node with an empty role,
        // which nameless_controls() reports as "<no role>" instead of losing it.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Node n{o.value("role").toString(),
               o.value("name").toString(),
               o.value("description").toString(),
               {}};
        for (const auto& s : o.value("states").toArray()) n.states << s.toString();
        nodes.push_back(n);
    }
    // A reader that exits with 0 but prints nothing gives an empty vector and leaves *error as it
    // was, so callers must test the vector and not the text.
    return nodes;
}

// Every shown control has a role and a name; returns the nameless ones.
QStringList nameless_controls(const std::vector<Node>& nodes) {
    QStringList bad;
    for (const Node& n : nodes) {
        // The role is checked on hidden nodes too, the name just on showing ones. A hidden push
        // button without a name passes; a showing one named with spaces adds "push button" to the
        // result.
        if (n.role.isEmpty() || n.role == QLatin1String("unknown"))
            bad << QStringLiteral("<no role>");
        if (n.showing() && CONTROL_ROLES.contains(n.role) && n.name.trimmed().isEmpty())
            bad << n.role;
    }
    return bad;
}

// First showing node whose role and name match exactly, or null. The pointer goes into the
// caller's vector and is dead once that vector is assigned again.
const Node* find_node(const std::vector<Node>& nodes, const QString& role, const QString& name) {
    for (const Node& n : nodes)
        if (n.role == role && n.showing() && n.name == name) return &n;
    return nullptr;
}

int count_role(const std::vector<Node>& nodes, const QString& role) {
    int count = 0;
    for (const Node& n : nodes) count += n.showing() && n.role == role;
    return count;
}

class ScreenReader : public ::testing::Test {
  protected:
    // A failed assertion here skips the test body, so a missing program shows as a failure and not
    // as a silent skip. TearDown() still runs.
    void SetUp() override {
        ASSERT_TRUE(test::x_display_available());
        ASSERT_TRUE(test::program_available("dbus-daemon"));
        ASSERT_TRUE(test::program_available("/usr/libexec/at-spi-bus-launcher"));
        ASSERT_TRUE(test::program_available("python3:pyatspi"));
        ASSERT_TRUE(g_bus.error.empty()) << g_bus.error;
        // A static setting that outlives the fixture, hence the std::nullopt in TearDown().
        TicketWindow::set_screen_size_for_tests(QSize(1280, 720));
    }
    void TearDown() override { TicketWindow::set_screen_size_for_tests(std::nullopt); }

    // Lets the widgets settle before the tree is read. The check is an EXPECT because ASSERT
    // cannot be used in a function returning a value: after a failed read the test goes on with an
    // empty list, on which nameless_controls() finds nothing and find_node() returns null.
    std::vector<Node> tree() {
        test::settle_widgets(200);
        std::string error;
        std::vector<Node> nodes = read_tree(&error);
        EXPECT_FALSE(nodes.empty()) << error;
        return nodes;
    }

    // Stores the button list before the window is built from the same config. Labels count from 1
    // and ids from 10, so three buttons are "Demande 1" to "Demande 3" with ids 10 to 12; a fourth
    // would start again at the first icon. The caller owns the window.
    TicketWindow* open_ticket_window(int buttons) {
        Json list = Json::array();
        const char* icons[] = {"fa-bug", "fa-laptop", "fa-phone"};
        for (int i = 0; i < buttons; ++i)
            list.push_back({{"id", 10 + i},
                            {"label", "Demande " + std::to_string(i + 1)},
                            {"icon_type", "fontawesome"},
                            {"icon_value", icons[i % 3]},
                            {"is_active", true}});
        cfg->set(settings::BUTTONS, list);
        return new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
    }

    // Declared before cfg, whose path lies inside it: the directory exists before the config
    // manager is made and goes away after the fixture's reference to it.
    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    // A loopback address, so requests stay on this machine.
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 2);
};

}  // namespace

TEST_F(ScreenReader, TicketWindowOpensInTheDescriptionAndNamesEveryControl) {
    std::unique_ptr<TicketWindow> window(open_ticket_window(3));
    const std::vector<Node> nodes = tree();
    EXPECT_TRUE(nameless_controls(nodes).isEmpty())
        << nameless_controls(nodes).join(", ").toStdString();
    const Node* desc =
        find_node(nodes, QStringLiteral("text"), QStringLiteral("Description du problème"));
    // Fatal, since the next line dereferences the pointer.
    ASSERT_TRUE(desc);
    EXPECT_TRUE(desc->focused()) << "the description has the focus when the window opens";
    EXPECT_TRUE(find_node(nodes, QStringLiteral("text"),
                          QStringLiteral("Demande faite par : votre prénom")));
    for (const char* name : {"Demande 1", "Demande 2", "Demande 3", "Annuler"})
        EXPECT_TRUE(find_node(nodes, QStringLiteral("push button"), QString::fromUtf8(name)))
            << name;
}

TEST_F(ScreenReader, ResultCardsTakeTheFocusWithTheirText) {
    std::unique_ptr<TicketWindow> window(open_ticket_window(1));
    TicketOverlays* overlays = window->submission()->overlays();

    overlays->show_success({"1042", "Demande 1", "Marivane", true, ""});
    std::vector<Node> nodes = tree();
    const Node* ok = find_node(nodes, QStringLiteral("push button"), QStringLiteral("OK"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->focused());
    // The card's text is looked for in the description of the focused button, so that it is read
    // out along with the button that takes the focus.
    EXPECT_TRUE(ok->description.contains(QStringLiteral("Demande envoyée")) &&
                ok->description.contains(QStringLiteral("1042")))
        << ok->description.toStdString();
    EXPECT_TRUE(nameless_controls(nodes).isEmpty());

    overlays->show_no_internet("01 23 45 67 89");
    // Assigning nodes again ends the life of what ok points to; the checks on the first card must
    // come before this line.
    nodes = tree();
    const Node* close = find_node(nodes, QStringLiteral("push button"), QStringLiteral("Fermer"));
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->focused());
    EXPECT_TRUE(close->description.contains(QStringLiteral("01 23 45 67 89")));
    EXPECT_TRUE(find_node(nodes, QStringLiteral("image"), QStringLiteral("Téléphone")));

    // The third card on the same window. It is recognised by a named image, and no focus is
    // checked here.
    overlays->show_sending();
    nodes = tree();
    EXPECT_TRUE(find_node(nodes, QStringLiteral("image"), QStringLiteral("Envoi en cours")));
    EXPECT_TRUE(nameless_controls(nodes).isEmpty());
}

TEST_F(ScreenReader, MessageDialogNamesItsButtonsAndLink) {
    std::unique_ptr<TicketWindow> window(open_ticket_window(1));
    Json message = {{"display_mode", "confirm"},
                    {"title", "Maintenance"},
                    {"content", "Le serveur redémarre ce soir."},
                    {"link_url", "https://example.org/"},
                    {"link_label", "Détails"}};
    auto* dialog = new MessageDialog(records::parse_distributor_message(message), window.get());
    // Must be connected before on_dismiss() below, or the signal would go uncounted.
    QSignalSpy answered(dialog, &MessageDialog::answered);
    const std::vector<Node> nodes = tree();
    EXPECT_TRUE(nameless_controls(nodes).isEmpty())
        << nameless_controls(nodes).join(", ").toStdString();
    // The link is expected as a push button, named by its link_label and not by its address.
    EXPECT_TRUE(find_node(nodes, QStringLiteral("push button"), QStringLiteral("Détails")));
    EXPECT_TRUE(find_node(nodes, QStringLiteral("push button"), QStringLiteral("Annuler")));
    // Dismissing must answer exactly once, with false as the first argument.
    dialog->on_dismiss();
    ASSERT_EQ(answered.size(), 1);
    EXPECT_FALSE(answered[0][0].toBool());
}

TEST_F(ScreenReader, SettingsWindowNamesTheSwitchTabsAndReset) {
    auto* window = new SettingsWindow(Services{.config = cfg, .version = "2.1.8"});
    QObject::connect(window, &SettingsWindow::reconfigure_requested, [](bool) {});
    window->show();
    const std::vector<Node> nodes = tree();
    EXPECT_TRUE(nameless_controls(nodes).isEmpty())
        << nameless_controls(nodes).join(", ").toStdString();
    EXPECT_GE(count_role(nodes, QStringLiteral("link")), 3) << "two tabs and the reset";
    EXPECT_TRUE(find_node(nodes, QStringLiteral("link"), QStringLiteral("Réinitialisation")));
    bool switch_named = false;
    // A node with the role "label" does not count: the caption's text alone would otherwise
    // satisfy the check while the switch itself had no name.
    for (const Node& n : nodes)
        switch_named =
            switch_named || (n.name == QStringLiteral("Lancer au démarrage de Windows") &&
                             n.role != QLatin1String("label"));
    EXPECT_TRUE(switch_named);
    // Reached even when checks fail, because this test uses no ASSERT that would return early.
    delete window;
}

TEST_F(ScreenReader, WizardNamesThePickerAndTheClientEntry) {
    // Just the version is given; config and api keep their default values, so the wizard has to
    // open without them.
    auto* window = new FirstLaunchWindow(Services{.version = "2.1.8"});
    window->show();
    const std::vector<Node> nodes = tree();
    EXPECT_TRUE(nameless_controls(nodes).isEmpty())
        << nameless_controls(nodes).join(", ").toStdString();
    EXPECT_TRUE(find_node(nodes, QStringLiteral("combo box"), QStringLiteral("Distributeur")));
    EXPECT_TRUE(find_node(nodes, QStringLiteral("text"), QStringLiteral("Numéro client")));
    EXPECT_TRUE(find_node(nodes, QStringLiteral("push button"), QStringLiteral("Configurer")));
    delete window;
}
