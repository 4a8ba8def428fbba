// The real program under an administrator's policy file: the key it fixes is the one that
// works, no update request leaves when updates are the administrator's, the settings window shows
// locked controls as such (on screen and to the screen reader), and a change of the file applies
// without a restart.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fstream>

#include "support/e2e_fixture.h"
#include "support/settle.h"

using e2e_test::EndToEnd;
using e2e_test::Json;

namespace {

void write_policy(const std::filesystem::path& file, const Json& policy) {
    const std::filesystem::path next = file.string() + ".new";
    std::ofstream(next) << policy.dump(2);
    std::filesystem::rename(next, file);  // as a deployment tool replaces it
}

struct A11yNode {
    QString role, name, description;
    QStringList states;
};

// What the screen reader sees of the program.
std::vector<A11yNode> accessible_tree(qint64 pid, std::string* error) {
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELORIN2_SOURCE_DIR "/tools/e2e/a11y_tree.py"),
                  QString::number(pid), QStringLiteral("15")});
    if (!reader.waitForStarted(5000) || !reader.waitForFinished(60000) || reader.exitCode() != 0) {
        *error = "a11y_tree.py: " + reader.readAllStandardError().toStdString();
        reader.kill();
        return {};
    }
    std::vector<A11yNode> nodes;
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty()) continue;
        A11yNode n{o["role"].toString(), o["name"].toString(), o["description"].toString(), {}};
        for (const auto& s : o["states"].toArray()) n.states << s.toString();
        nodes.push_back(n);
    }
    return nodes;
}

}  // namespace

TEST_F(EndToEnd, PolicyFileFixesTheKeyStopsUpdatesAndLocksTheSettings) {
    const auto policy_file = tmp_.path() / "policy.json";
    write_policy(policy_file, {{"mandatory",
                                {{"trigger_key", "pause"},
                                 {"updates", "off"},
                                 {"run_at_startup", false},
                                 {"allow_reset", false}}}});
    extra_env_["VELORIN2_TEST_POLICY_FILE"] = policy_file.string();
    extra_env_["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";  // the screen reader's view is read
    ASSERT_TRUE(start_configured_app());

    // Scroll Lock, the default key, does nothing; Pause opens the window.
    {
        e2e::MainRoad road(desktop_, app_->pid());
        EXPECT_FALSE(road.open_ticket_window(QStringLiteral("Scroll_Lock"), 4000))
            << "Scroll Lock opened the ticket window";
        ASSERT_TRUE(road.open_ticket_window(QStringLiteral("Pause"))) << road.last_error();
        ASSERT_TRUE(desktop_.key(QStringLiteral("Escape")));
        ASSERT_TRUE(desktop_.wait_no_window(e2e::TICKET_WINDOW_TITLE, 10000, app_->pid()));
    }

    // The settings window: locked controls greyed, with the reason.
    ASSERT_TRUE(choose_in_tray_menu(QStringLiteral("Down Return")));
    auto settings = desktop_.wait_window(e2e::SETTINGS_WINDOW_TITLE, 15000, app_->pid());
    ASSERT_TRUE(settings) << desktop_.last_error();
    e2e::pause_ms(1500);
    if (auto frame = desktop_.geometry(settings->id)) settings->frame = *frame;
    const QImage shot = desktop_.grab(settings->frame);
    save_shot("e2e_policy_settings", shot);
    const QString seen = desktop_.read_text(shot);
    EXPECT_TRUE(seen.contains(QStringLiteral("administrateur"))) << seen.toStdString();

    std::string error;
    const std::vector<A11yNode> tree = accessible_tree(app_->pid(), &error);
    ASSERT_FALSE(tree.empty()) << error;
    int managed = 0;
    for (const A11yNode& n : tree) {
        if (n.description != QStringLiteral("Géré par votre administrateur")) continue;
        ++managed;
        EXPECT_FALSE(n.states.contains(QStringLiteral("enabled")))
            << n.role.toStdString() << " " << n.name.toStdString() << " is locked but enabled";
    }
    // The key button, the start-up switch, the update button and the reset link.
    EXPECT_EQ(managed, 4);

    // Updates are the administrator's: the background check (6 s after start) asked nothing.
    e2e::pause_ms(3000);
    EXPECT_TRUE(standin_->received("/version").empty()) << standin_->received("/version").dump();

    // The administrator moves the key to F10: the program follows without a restart.
    ASSERT_TRUE(desktop_.key(QStringLiteral("Escape")));
    write_policy(policy_file, {{"mandatory", {{"trigger_key", "f10"}, {"updates", "off"}}}});
    e2e::pause_ms(5000);
    e2e::MainRoad road(desktop_, app_->pid());
    EXPECT_FALSE(road.open_ticket_window(QStringLiteral("Pause"), 4000)) << "Pause still works";
    EXPECT_TRUE(road.open_ticket_window(QStringLiteral("F10"))) << road.last_error();
    EXPECT_TRUE(standin_->received("/version").empty());
}
