#pragma once
// End-to-end runs of the real program on a private desktop (the test command wraps these
// executables in scripts/lib/run-in-desktop.sh: Xvfb, window manager, tray host, D-Bus session
// and notification daemon). The program talks to the stand-in service on loopback only; the
// connectivity probe's targets are injected.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_session.h"
#include "desktop.h"
#include "main_road.h"
#include "support/programs.h"
#include "support/standin.h"
#include "support/temp_dir.h"

namespace e2e_test {

using Json = nlohmann::ordered_json;

inline constexpr const char* DISTRIBUTOR = "marivane-informatique";
inline constexpr const char* CLIENT = "C1001";
inline const QRgb FIRST_BUTTON_COLOUR = QColor(QStringLiteral("#2563eb")).rgb();

inline Json demo_seed() {
    std::ifstream in(std::string(VELORIN2_SOURCE_DIR) + "/tools/standin/seed.json");
    return Json::parse(in, nullptr, false);
}

// Paints the made-up working session (terminals, an editor, a photograph) over the whole
// display as its background, so that what the program grabs and changes shows.
inline ::testing::AssertionResult show_made_up_desktop(const std::filesystem::path& folder) {
    if (!test::program_available("display")) return ::testing::AssertionFailure() << "no display";
    const QString picture = QString::fromStdString((folder / "desktop.png").string());
    const e2e::CommandResult drawn = e2e::run_command(
        QStringLiteral(VELORIN2_BIN_DIR "/velorin2_fake_desktop"),
        {QStringLiteral("-platform"), QStringLiteral("xcb"), picture, QStringLiteral("7")}, 60000);
    if (!drawn.ok()) return ::testing::AssertionFailure() << drawn.err.toStdString();
    // display ends with status 1 even once the background is set.
    e2e::run_command(QStringLiteral("display"),
                     {QStringLiteral("-window"), QStringLiteral("root"), picture}, 30000);
    return ::testing::AssertionSuccess();
}

// Splits the display into monitors as a graphics driver reports them: each entry is
// {name, "W/mmxH/mm+X+Y", output}, the first on the display's only output ("screen", so it is the
// real head and the primary), the others on "none". The server keeps them while it runs
// (-noreset). The window manager reads the monitors when it starts, as on a machine that booted
// with them: it starts again in place.
inline ::testing::AssertionResult set_monitors(const std::vector<QStringList>& monitors) {
    if (auto available = test::program_available("xrandr"); !available) return available;
    const auto xrandr = [](const QStringList& args) {
        return e2e::run_command(QStringLiteral("xrandr"), args, 10000);
    };
    for (const QStringList& monitor : monitors) {
        const e2e::CommandResult set =
            xrandr(QStringList{QStringLiteral("--setmonitor")} + monitor);
        if (!set.ok())
            return ::testing::AssertionFailure()
                   << "xrandr " << monitor.join(' ').toStdString() << ": " << set.err.toStdString();
    }
    const e2e::CommandResult listed = xrandr({QStringLiteral("--listmonitors")});
    if (!listed.out.startsWith(QStringLiteral("Monitors: %1").arg(monitors.size()).toUtf8()))
        return ::testing::AssertionFailure()
               << "the display kept its monitors: " << listed.out.data();
    if (auto available = test::program_available("openbox"); !available) return available;
    const e2e::CommandResult restarted =
        e2e::run_command(QStringLiteral("openbox"), {QStringLiteral("--restart")}, 10000);
    if (!restarted.ok())
        return ::testing::AssertionFailure()
               << "openbox --restart: " << restarted.err.toStdString();
    e2e::pause_ms(1500);
    return ::testing::AssertionSuccess();
}

inline const QString REVIEW_TITLE = QStringLiteral("^Vérifier la capture$");

// From a filled ticket window of the demo seed, opens the screenshot review with the keyboard:
// the review link is last in the window's keyboard order once the small picture is there, so Tab
// goes from the first name over the three action buttons and "Annuler" to it.
inline std::optional<e2e::Window> open_review_by_keyboard(e2e::Desktop& desktop, qint64 pid) {
    e2e::pause_ms(1500);
    for (int tab = 0; tab < 5; ++tab)
        if (!desktop.key(QStringLiteral("Tab"))) return std::nullopt;
    if (!desktop.key(QStringLiteral("Return"))) return std::nullopt;
    auto review = desktop.wait_window(REVIEW_TITLE, 15000, pid);
    if (review) e2e::pause_ms(500);
    return review;
}

// Processes whose parent is `parent`; ended ones that wait to be reaped (zombies) only on
// request.
inline std::set<int> children_of(long parent, bool with_zombies = false) {
    std::set<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent_of_entry = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent_of_entry) != 2)
            continue;
        if (parent_of_entry == parent && (with_zombies || state != 'Z'))
            children.insert(std::stoi(name));
    }
    return children;
}

// Processes of this test process that are still alive.
inline std::set<int> live_children() {
    return children_of(::getpid());
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // Orphans of the program become our children, so leftovers can be seen and reaped.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The desktop driver types with xdotool and reads the screen with import and tesseract.
        for (const char* program : {"xdotool", "xwininfo", "import", "tesseract"})
            ASSERT_TRUE(test::program_available(program));
        standin_ = std::make_unique<test::StandIn>();
        ASSERT_TRUE(standin_->ok()) << "the stand-in service did not start";
    }

    void TearDown() override {
        if (HasFailure()) {
            // Kept after the run (the temporary profile is not), for the one who reads the log.
            const char* keep = std::getenv("VELORIN2_TEST_TMP");
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const auto shot =
                std::filesystem::path(keep ? keep : "/tmp") /
                (std::string("e2e-") + info->test_suite_name() + "-" + info->name() + ".png");
            std::filesystem::create_directories(shot.parent_path());
            desktop_.grab_screen().save(QString::fromStdString(shot.string()));
            std::cerr << "screen at failure: " << shot << std::endl;
            if (app_) std::cerr << "--- program output ---\n" << app_->output() << std::endl;
        }
        // A sanitizer build of the program reports races and leaks on its own output.
        if (app_) {
            app_->stop();
            const std::string output = app_->output();
            EXPECT_EQ(output.find("WARNING: ThreadSanitizer"), std::string::npos) << output;
            EXPECT_EQ(output.find("ERROR: AddressSanitizer"), std::string::npos) << output;
        }
        app_.reset();
        standin_.reset();
    }

    // The program with its own profile, pointed at the stand-in; the probe counts the network
    // as up while the stand-in answers (its port and its page).
    e2e::AppSession& start_app(bool with_bootstrap = true) {
        const std::string port = standin_->root_url().substr(standin_->root_url().rfind(':') + 1);
        e2e::AppOptions options;
        options.executable = std::filesystem::path(VELORIN2_BIN_DIR) / "Velorin2";
        options.profile = tmp_.path() / "profile";
        options.api_url = standin_->base_url();
        options.env = {{"VELORIN2_PROBE_TCP1", "127.0.0.1:" + port},
                       {"VELORIN2_PROBE_TCP2", "127.0.0.1:" + port},
                       {"VELORIN2_PROBE_URL1", standin_->root_url() + "/"},
                       {"VELORIN2_PROBE_URL2", standin_->root_url() + "/"}};
        options.env.insert(extra_env_.begin(), extra_env_.end());
        app_ = std::make_unique<e2e::AppSession>(options);
        if (with_bootstrap) app_->write_pending_bootstrap(DISTRIBUTOR, CLIENT);
        EXPECT_TRUE(app_->start()) << "Velorin2 did not start";
        return *app_;
    }

    // Started and configured through the installer's bootstrap file, icon in the tray.
    bool start_configured_app() {
        auto& app = start_app();
        if (!app.wait_configured(30000)) {
            ADD_FAILURE() << "the bootstrap file did not configure the workstation";
            return false;
        }
        if (!desktop_.tray_icon(QStringLiteral("Velorin2"), 30000)) {
            ADD_FAILURE() << desktop_.last_error();
            return false;
        }
        return true;
    }

    // With VELORIN2_SHOT_DIR set, keeps a picture of what the test saw, to look at.
    static void save_shot(const std::string& name, const QImage& image) {
        const char* dir = std::getenv("VELORIN2_SHOT_DIR");
        if (!dir || image.isNull()) return;
        std::filesystem::create_directories(dir);
        image.save(QString::fromStdString((std::filesystem::path(dir) / (name + ".png")).string()));
    }

    // The picture the stand-in stored with the index-th ticket, as RGB32; null when none.
    QImage stored_picture(std::size_t index) {
        const Json tickets = standin_->received("/create-ticket");
        if (tickets.size() <= index || !tickets[index].contains("screenshot_file")) return {};
        return QImage(QString::fromStdString(tickets[index]["screenshot_file"].get<std::string>()))
            .convertToFormat(QImage::Format_RGB32);
    }

    // Key, form and the first action button: a user sending a request.
    static ::testing::AssertionResult send_request(e2e::MainRoad& road) {
        if (!road.open_ticket_window() || !road.fill({}) || !road.click_button(FIRST_BUTTON_COLOUR))
            return ::testing::AssertionFailure() << road.last_error();
        return ::testing::AssertionSuccess();
    }

    // Opens the tray icon's menu and picks an item with the keyboard, as a user would.
    bool choose_in_tray_menu(const QString& keys) {
        auto icon = desktop_.tray_icon(QStringLiteral("Velorin2"), 10000);
        if (!icon) return false;
        if (!desktop_.click(icon->centre(), 3)) return false;
        e2e::pause_ms(700);
        return desktop_.key(keys);
    }

    test::TempDir tmp_;
    std::map<std::string, std::string> extra_env_;  // for the program, set before it starts
    e2e::Desktop desktop_;
    std::unique_ptr<test::StandIn> standin_;
    std::unique_ptr<e2e::AppSession> app_;
};

}  // namespace e2e_test
