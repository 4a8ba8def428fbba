// One user with two sessions on one machine, as on a terminal server: two X displays, one runtime
// folder. Each session runs its own program; a second start in the same session stops; the key
// pressed in one session opens that session's window only, and the picture sent is that
// session's desktop, pixel for pixel.
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRect>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/e2e_fixture.h"
#include "support/pixel_counts.h"

using e2e_test::EndToEnd;
using e2e_test::Json;

namespace {

const QSize SECOND_SIZE(1280, 720);

// Points the desktop driver (and what it starts) at one display while it lives.
class OnDisplay {
  public:
    explicit OnDisplay(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~OnDisplay() { ::setenv("DISPLAY", old_.c_str(), 1); }
    OnDisplay(const OnDisplay&) = delete;
    OnDisplay& operator=(const OnDisplay&) = delete;

  private:
    std::string old_;
};

// The second session's display: its own X server and window manager.
class SecondDisplay {
  public:
    bool start() {
        int n = 500 + static_cast<int>(::getpid() % 300);
        while (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
               std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            ++n;
        name_ = ":" + std::to_string(n);
        const QString size =
            QStringLiteral("%1x%2x24").arg(SECOND_SIZE.width()).arg(SECOND_SIZE.height());
        xvfb_.start(
            QStringLiteral("Xvfb"),
            {QString::fromStdString(name_), QStringLiteral("-screen"), QStringLiteral("0"), size,
             QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!xvfb_.waitForStarted(10000)) return false;
        OnDisplay on(name_);
        for (int i = 0; i < 100; ++i) {
            if (e2e::run_command(QStringLiteral("xdpyinfo"), {}, 5000).ok()) {
                wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
                e2e::pause_ms(1500);
                return wm_.waitForStarted(10000);
            }
            e2e::pause_ms(100);
        }
        return false;
    }
    ~SecondDisplay() {
        for (QProcess* p : {&wm_, &xvfb_}) {
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(2000);
        }
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    QProcess xvfb_, wm_;
};

// A desktop that looks nothing like the first one: bands of colour and boxes, no flat screen.
::testing::AssertionResult paint_second_desktop(const std::filesystem::path& folder) {
    QImage image(SECOND_SIZE, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, SECOND_SIZE.width(), SECOND_SIZE.height());
    gradient.setColorAt(0, QColor(20, 120, 60));
    gradient.setColorAt(1, QColor(230, 200, 40));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 12; ++i)
        painter.fillRect(QRect(60 + i * 95, 80 + (i % 4) * 130, 70, 90),
                         QColor::fromHsv(i * 30, 200, 200));
    painter.end();
    const QString picture = QString::fromStdString((folder / "second.png").string());
    image.save(picture);
    e2e::run_command(QStringLiteral("display"),
                     {QStringLiteral("-window"), QStringLiteral("root"), picture}, 30000);
    return ::testing::AssertionSuccess();
}

QImage ticket_picture(const Json& ticket) {
    return QImage(QString::fromStdString(ticket["screenshot_file"].get<std::string>()))
        .convertToFormat(QImage::Format_RGB32);
}

class TwoSessions : public EndToEnd {
  protected:
    // The same user's program in another profile folder, on `display`.
    std::unique_ptr<e2e::AppSession> program(const std::string& name, const std::string& display) {
        const std::string port = standin_->root_url().substr(standin_->root_url().rfind(':') + 1);
        e2e::AppOptions options;
        options.executable = std::filesystem::path(VELORIN2_BIN_DIR) / "Velorin2";
        options.profile = tmp_.path() / name;
        options.api_url = standin_->base_url();
        options.env = {
            {"VELORIN2_PROBE_TCP1", "127.0.0.1:" + port},
            {"VELORIN2_PROBE_TCP2", "127.0.0.1:" + port},
            {"VELORIN2_PROBE_URL1", standin_->root_url() + "/"},
            {"VELORIN2_PROBE_URL2", standin_->root_url() + "/"},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"DISPLAY", display},
            // Its notifications stay off the first session's screen.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_.path() / "no-bus").string()}};
        auto app = std::make_unique<e2e::AppSession>(options);
        app->write_pending_bootstrap(e2e_test::DISTRIBUTOR, e2e_test::CLIENT);
        return app;
    }

    // Key, form, first button on the current display; the stored picture of that request.
    QImage send_from_this_session(qint64 pid, std::size_t stored_before) {
        e2e::MainRoad road(desktop_, pid);
        if (!send_request(road)) return {};
        if (!road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000)) return {};
        desktop_.wait_no_window(e2e::TICKET_WINDOW_TITLE, 20000, pid);
        const Json tickets = standin_->received("/create-ticket");
        if (tickets.size() != stored_before + 1) return {};
        return ticket_picture(tickets.back());
    }

    std::filesystem::path runtime_;
};

}  // namespace

TEST_F(TwoSessions, EachSessionHasItsProgramKeyAndDesktop) {
    // One runtime folder for the user, as the login manager gives it to all their sessions.
    runtime_ = tmp_.path() / "runtime";
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    extra_env_["XDG_RUNTIME_DIR"] = runtime_.string();
    const std::string first_display = std::getenv("DISPLAY");

    ASSERT_TRUE(e2e_test::show_made_up_desktop(tmp_.path()));
    ASSERT_TRUE(start_configured_app());
    SecondDisplay second;
    ASSERT_TRUE(second.start()) << "no second X display";
    {
        OnDisplay on(second.name());
        ASSERT_TRUE(paint_second_desktop(tmp_.path()));
    }
    auto other = program("profile-2", second.name());
    ASSERT_TRUE(other->start());
    ASSERT_TRUE(other->wait_configured(30000)) << other->output();

    // Started again in the first session: that start stops, both programs run on.
    auto again = program("profile-3", first_display);
    ASSERT_TRUE(again->start());
    ASSERT_TRUE(again->wait_finished(30000)) << "a second program runs in the same session";
    EXPECT_EQ(again->exit_code(), 0);
    EXPECT_NE(again->output().find("déjà en cours d’exécution dans cette session"),
              std::string::npos)
        << again->output();
    EXPECT_TRUE(app_->running());
    EXPECT_TRUE(other->running()) << other->output();

    // The second session's key: its window, its desktop; nothing opens in the first session.
    QImage second_desktop, first_desktop;
    {
        OnDisplay on(second.name());
        second_desktop = desktop_.grab_screen().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(second_desktop.size(), SECOND_SIZE);
        const QImage stored = send_from_this_session(other->pid(), 0);
        ASSERT_FALSE(stored.isNull()) << desktop_.last_error() << "\n" << other->output();
        save_shot("e2e_sessions_second_stored", stored);
        ASSERT_EQ(stored.size(), SECOND_SIZE);
        EXPECT_EQ(test::differing(stored, second_desktop, stored.rect()), 0);
    }
    EXPECT_FALSE(desktop_.wait_window(e2e::TICKET_WINDOW_TITLE, 1500, app_->pid()))
        << "the first session's program answered the second session's key";

    // And the first session's key: its own.
    first_desktop = desktop_.grab_screen().convertToFormat(QImage::Format_RGB32);
    const QImage stored = send_from_this_session(app_->pid(), 1);
    ASSERT_FALSE(stored.isNull()) << desktop_.last_error();
    save_shot("e2e_sessions_first_stored", stored);
    ASSERT_EQ(stored.size(), first_desktop.size());
    EXPECT_EQ(test::differing(stored, first_desktop, stored.rect()), 0);
    {
        OnDisplay on(second.name());
        EXPECT_FALSE(desktop_.wait_window(e2e::TICKET_WINDOW_TITLE, 1500, other->pid()))
            << "the second session's program answered the first session's key";
    }
    other->stop();
}
