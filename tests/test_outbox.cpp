// labels: threads
// Requests kept while nothing answers and sent later by themselves: the keep decision, the
// private encrypted entries and their bounds, the background job against the real stand-in and
// SMTP server (service stopped, started again, program restarted, a refusal, a damaged entry,
// the 7-day rule), the no-Internet card's extra line and the parameters tab's card.
// VELORIN2_SHOT_DIR set: the card and the tab are also saved as PNGs to look at.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <sys/stat.h>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "controller/outbox_job.h"
#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/fallback_mailer.h"
#include "service/outbox.h"
#include "service/outbox_delivery.h"
#include "service/ticket_submission.h"
#include "support/find_child.h"
#include "support/log_capture.h"
#include "support/scripted_answers.h"
#include "support/settle.h"
#include "support/shots.h"
#include "support/smtp_server.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/settings/outbox_card.h"
#include "ui/settings/parameters_tab.h"
#include "ui/settings/settings_window.h"
#include "ui/ticket/overlays.h"
#include "ui/ticket/submission_flow.h"
#include "ui/ticket/ticket_window.h"

namespace fs = std::filesystem;
using json_fields::Json;
using Kind = submission::Outcome::Kind;

namespace {

// The macro has to expand to a string literal, because it is joined to the path at compile time.
const QString APP_DIR = QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources");
// Also serves as a needle: one test looks for the whole text in the stored files and another for
// "caisse se ferme", so that fragment has to stay part of it.
const std::string DESCRIPTION = "Le logiciel de caisse se ferme tout seul";

// A real PNG, so that the stored screenshot can be compared byte for byte.
std::string png_b64() {
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(QColor("#ea580c"));
    // The modulo keeps the row inside the 40 px height: column 39 paints row 39, column 45 paints
    // row 5.
    for (int x = 0; x < 64; ++x) image.setPixelColor(x, x % 40, QColor("#1e3a5f"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before the image is saved into it; it writes straight
    // into `bytes`.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Uses the overloads that fill an error code, so a folder that does not exist gives an empty list
// instead of an exception. The order of a directory listing is unspecified, so callers must not
// read an age or a rank into an index.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

// A null card gives an empty list, so this can be polled before a card exists. Visibility is asked
// relative to the card: a label hidden inside it is left out, even when the window itself is not
// on screen.
QStringList texts(QWidget* card) {
    QStringList out;
    if (!card) return out;
    for (QLabel* l : card->findChildren<QLabel*>())
        if (!l->text().isEmpty() && l->isVisibleTo(card)) out << l->text();
    return out;
}

// A configured workstation, a folder for the entries, a clock the test moves, and the job's
// notifications as they reach the GUI thread.
class OutboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cfg->set(settings::CLIENT_NUMBER, "C1001");
        cfg->set(settings::DISTRIBUTOR_ID, 1);
        cfg->set(settings::HOTLINE_OFFLINE, {{"phone", "01 23 45 67 89"}});
        cfg->set(settings::BUTTONS, Json::array({button}));
        // The probe is a process-wide hook that reads `online` at each call, so a test can switch
        // the network on or off at any moment. It captures the fixture, hence its removal in
        // TearDown.
        submission::set_connectivity_probe([this] { return online; });
        set_smtp_timeout_for_tests(5);
    }
    void TearDown() override {
        // The job goes first, while the probe and the fixture members its callbacks use are still
        // in place.
        job.reset();
        submission::set_connectivity_probe({});
        set_smtp_timeout_for_tests(0);
    }

    // The clock reads `now` at each call, so moving `now` forward ages entries already kept
    // without any waiting. Each call builds a new object over the same folder, which is how a
    // program restart is played.
    std::shared_ptr<Outbox> make_outbox(Outbox::Limits limits = {}) {
        return std::make_shared<Outbox>(
            outbox_dir, cfg->config_dir(), [this] { return now; }, limits);
    }
    // The background job over `box`, sending to `base_url`; its first round starts at once.
    void start_job(std::shared_ptr<Outbox> box, const std::string& base_url,
                   ApiClient::UploadLimits limits = {}) {
        // Some tests start several jobs in a row; the former one is gone before its client is
        // replaced below.
        job.reset();
        OutboxJob::Options options;
        options.interval = std::chrono::hours(1);  // rounds come from start() and send_now()
        options.clock = [this] { return now; };
        api = std::make_shared<ApiClient>(base_url, 5);
        // Limits and clock are set before the job exists, so its first round already runs with
        // them.
        api->set_upload_limits(limits);
        api->set_clock([this] { return now; });
        job = std::make_unique<OutboxJob>(std::move(box), cfg, api, options);
        // The job is also the context object: the lambda runs on the job's thread and the
        // connection ends with the job. After job.reset() nothing more is added to `notices`, and
        // tests rely on that.
        QObject::connect(job.get(), &OutboxJob::notify, job.get(),
                         [this](const QString& title, const QString& message) {
                             notices.push_back({title.toStdString(), message.toStdString()});
                         });
        // Started only once the connection stands, otherwise a notice from the first round could
        // be missed.
        job->start();
    }
    // Made on this workstation for client C1001 of distributor 1, towards `service`.
    KeptRequest request(Outbox& box, const std::string& description = DESCRIPTION) {
        // The outbox itself makes the blank request; the lines below only fill in what a user and
        // a workstation would supply.
        KeptRequest r = box.new_request();
        r.identity = {"C1001", 1, service};
        // The button is parsed at this moment: a test that wants a fallback address on it has to
        // change `button` beforehand.
        r.button = records::parse_action_button(button);
        r.description = description;
        r.first_name = "Zoé";
        r.host_name = "POSTE-01";
        r.screenshot_png = png();
        return r;
    }
    // Decoded from `screenshot` at each call, so a test changes the picture of its next requests
    // by assigning or clearing that string.
    QByteArray png() const { return QByteArray::fromBase64(QByteArray::fromStdString(screenshot)); }
    bool noticed(const std::string& title) const {
        for (const auto& [t, m] : notices)
            if (t == title) return true;
        return false;
    }
    // Gives the text of the first notice with this title. Without one the result is empty, so a
    // comparison with the expected sentence fails instead of crashing.
    std::string notice_text(const std::string& title) const {
        for (const auto& [t, m] : notices)
            if (t == title) return m;
        return "";
    }

    // Declared before the configuration and the outbox folder, whose initialisers take their paths
    // from it.
    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    fs::path outbox_dir = tmp.path() / "Velorin2" / "outbox";
    // Starts at the real time, then moves only when a test adds to it.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    Json button = {{"id", 101}, {"label", "Panne caisse"}, {"is_active", true}};
    std::string screenshot = png_b64();
    bool online = false;
    std::string service = "http://127.0.0.1:9/api";  // nothing listens there
    std::shared_ptr<ApiClient> api;
    // TearDown empties this by hand: members are destroyed in reverse order, so `notices`, which
    // the job's connection writes to, would otherwise go before the job.
    std::unique_ptr<OutboxJob> job;
    std::vector<std::pair<std::string, std::string>> notices;
};

}  // namespace

// --- Which failures keep a request ---

TEST_F(OutboxTest, OnlyARequestThatNobodyAnsweredIsKept) {
    // Each row runs a whole submission on this thread and compares two independent results: the
    // kind of card the user gets, and `unanswered`, the flag that decides whether the request is
    // kept. A row can show the no-Internet card and still not be kept.
    test::StandIn srv;
    ASSERT_TRUE(srv.ok());
    // Refuses one recipient only. A refusal is an answer, so the row that uses this address must
    // not be kept, unlike the row whose mail server cannot be reached.
    test::SmtpServer smtp(test::SmtpServer::Options{}.refusing("refus@dist.test"));
    ASSERT_TRUE(smtp.started()) << smtp.error();
    const std::string closed_url = "http://127.0.0.1:9/api";  // nothing listens there
    const Json smtp_ok = smtp.plain_settings();
    const Json smtp_closed = {{"host", "127.0.0.1"},
                              {"port", 9},
                              {"use_tls", false},
                              {"from_email", "velorin@dist.test"}};
    struct Case {
        const char* name;
        std::string url;
        std::string failure;  // stand-in switch for both ticket paths
        // What the connectivity probe answers for this row.
        bool probe;
        Json smtp;
        std::string recipient;
        Kind kind;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"service down, no network", closed_url, "", false, nullptr, "", Kind::NoInternet, true},
        {"service down, no degraded mode", closed_url, "", true, nullptr, "", Kind::Error, true},
        {"service and mail server down", closed_url, "", true, smtp_closed, "a@dist.test",
         Kind::Error, true},
        {"service down, mail refused", closed_url, "", true, smtp_ok, "refus@dist.test",
         Kind::Error, false},
        {"service answers 500, no network", srv.base_url(), "500", false, nullptr, "",
         Kind::NoInternet, false},
        {"service refuses", srv.base_url(), "success_false", true, nullptr, "", Kind::Error, false},
        // The request went out and the answer never came: the service may have filed it.
        {"service silent after the request, no network", srv.base_url(), "stall", false, nullptr,
         "", Kind::NoInternet, false},
        {"service silent after the request, mail server down", srv.base_url(), "stall", true,
         smtp_closed, "a@dist.test", Kind::Error, false},
    };
    for (const Case& c : cases) {
        srv.reset();
        if (!c.failure.empty()) {
            srv.set_failure("/create-ticket", c.failure, 60000);
            srv.set_failure("/create_ticket.php", c.failure, 60000);
        }
        online = c.probe;
        // A row without mail settings writes an empty object instead of skipping the call, or the
        // settings of an earlier row would still be in force.
        cfg->set(settings::FALLBACK_SMTP, c.smtp.is_null() ? Json::object() : c.smtp);
        // Works on a copy, so that the fallback address of one row does not reach the next.
        Json b = button;
        if (!c.recipient.empty()) b["fallback_email"] = c.recipient;
        auto api = std::make_shared<ApiClient>(c.url, 3);
        api->set_upload_limits({1, 10});
        submission::Context ctx{cfg, api, "POSTE-01", png(), "req-1"};
        const submission::Outcome out =
            submission::run_submission(ctx, records::parse_action_button(b), DESCRIPTION, "Zoé");
        EXPECT_EQ(out.kind, c.kind) << c.name << ": " << out.error;
        // Being kept means the request may be sent again later, so the flag must be false as soon
        // as a server answered or may have filed the request: a second sending could create a
        // second ticket.
        EXPECT_EQ(out.unanswered, c.kept) << c.name;
    }
}

// --- The entries on disk ---

TEST_F(OutboxTest, EntriesArePrivateEncryptedAndBounded) {
    // Three requests at most, with the normal size bound, so that the count is what refuses the
    // fourth.
    auto box = make_outbox({3, Outbox::MAX_BYTES});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(box->keep(request(*box)).kept);
    struct stat st {};
    ASSERT_EQ(::stat(outbox_dir.c_str(), &st), 0);
    // The mask drops the file type bits. 0700 leaves the folder to its owner: nobody else can
    // list, enter or write it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto files = files_in(outbox_dir);
    ASSERT_EQ(files.size(), 3u);  // no temporary file left beside them
    for (const fs::path& f : files) {
        const std::string bytes = read_all(f);
        EXPECT_EQ(bytes.find(DESCRIPTION), std::string::npos);
        EXPECT_EQ(bytes.find("Zoé"), std::string::npos);
        // Looks for the start of the screenshot in its base64 form; 40 characters are too many to
        // turn up by chance.
        EXPECT_EQ(bytes.find(screenshot.substr(0, 40)), std::string::npos);
    }
    // Past the bound: refused with a clear message, and no older request dropped.
    const Outbox::KeepResult refused = box->keep(request(*box, "Une quatrième demande"));
    EXPECT_FALSE(refused.kept);
    EXPECT_EQ(refused.message,
              "Votre demande n’a pas pu être conservée : 3 demandes attendent déjà leur envoi. "
              "Appelez la hotline ou réessayez plus tard.");
    EXPECT_EQ(box->entries().size(), 3u);
    // Each survivor must still decrypt to the first description, which shows that the refused
    // fourth request replaced none of them.
    for (const auto& e : box->entries()) EXPECT_EQ(box->load(e)->description, DESCRIPTION);

    // A folder of its own, so that the three entries above do not count here. With room for 20
    // requests but only 2 MiB, it is the size that refuses.
    auto small = std::make_shared<Outbox>(tmp.path() / "small", cfg->config_dir(), Outbox::Clock{},
                                          Outbox::Limits{20, 2 * 1024 * 1024});
    // These 1,048,576 characters decode to 786,432 bytes, but an entry takes about 1 MB on disk.
    // One fits under 2,097,152 bytes; two, with their other fields, do not.
    screenshot = std::string(1024 * 1024, 'A');  // about 1 MB each once kept
    EXPECT_TRUE(small->keep(request(*small)).kept);
    const Outbox::KeepResult full = small->keep(request(*small));
    EXPECT_FALSE(full.kept);
    EXPECT_EQ(full.message,
              "Votre demande n’a pas pu être conservée : les demandes en attente occupent déjà "
              "toute la place prévue (2 Mo). Appelez la hotline ou réessayez plus tard.");
}

// Fills the outbox up to the constant, then checks the literal 20 in the message and in the count.
// Changing the constant alone makes this test fail, as the user is told that number.
TEST_F(OutboxTest, DefaultBoundIsTwentyRequests) {
    auto box = make_outbox();
    // Without pictures the entries stay small, so the size bound cannot be reached before the
    // count.
    screenshot.clear();
    for (std::size_t i = 0; i < Outbox::MAX_REQUESTS; ++i)
        ASSERT_TRUE(box->keep(request(*box)).kept) << i;
    const Outbox::KeepResult refused = box->keep(request(*box));
    EXPECT_FALSE(refused.kept);
    EXPECT_NE(refused.message.find("20 demandes attendent déjà leur envoi."), std::string::npos);
    EXPECT_EQ(box->count(), 20u);
}

// --- The whole road: kept in the ticket window, sent by the job ---

TEST_F(OutboxTest, KeptWhileTheServiceIsDownThenSentOnceWhenItReturns) {
    set_resource_dir_for_tests(APP_DIR);
    TicketWindow::set_screen_size_for_tests(QSize(1280, 720));
    auto first = std::make_unique<test::StandIn>();
    ASSERT_TRUE(first->ok());
    const std::string base_url = first->base_url();
    const int port = std::stoi(first->root_url().substr(first->root_url().rfind(':') + 1));
    first.reset();  // the service goes down

    auto box = make_outbox();
    auto api = std::make_shared<ApiClient>(base_url, 3);
    // A QPointer turns null if the window deletes itself, so the delete further down is valid in
    // both cases.
    QPointer<TicketWindow> window =
        new TicketWindow(QImage(), png(), Services{.config = cfg, .api = api});
    // Given before the submission: this is where the flow keeps a request that nobody answered.
    window->set_outbox(box);
    test::run_events_for(30);
    test::child<QPlainTextEdit>(window, "description")
        ->setPlainText(QString::fromStdString(DESCRIPTION));
    test::child<QLineEdit>(window, "firstName")->setText(QStringLiteral("Zoé"));
    window->submit(window->get_buttons()[0]);
    ASSERT_TRUE(test::wait_until(
        [&] {
            return texts(window->submission()->overlays()->card())
                .contains(QString::fromUtf8(outbox_delivery::KEPT_LINE));
        },
        15000));
    // The no-Internet card stays as it was, with the one line more.
    const QStringList shown = texts(window->submission()->overlays()->card());
    EXPECT_TRUE(shown.contains(QStringLiteral("Aucune connexion Internet")));
    EXPECT_TRUE(shown.contains(QStringLiteral("01 23 45 67 89")));
    test::run_events_for(100);
    test::save_shot(window, QStringLiteral("outbox_kept_card"));
    // From here on only the folder links the window's request to the job.
    delete window;

    const auto files = files_in(outbox_dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_all(files[0]).find("caisse se ferme"), std::string::npos);

    // The job tries while the service is still down: the entry stays.
    start_job(box, base_url);
    // Leaves the first round time to fail. The entry must survive it and the user must not be
    // told: an unreachable service is the normal state of a waiting request.
    test::run_events_for(300);
    EXPECT_EQ(files_in(outbox_dir).size(), 1u);
    EXPECT_TRUE(notices.empty());

    test::StandIn again(test::StandInOptions{false, "", port});
    ASSERT_TRUE(again.ok());
    // The next round by itself is an hour away, so it is asked for here.
    job->send_now();
    ASSERT_TRUE(test::wait_until([&] { return noticed(outbox_delivery::SENT_TITLE); }, 15000));
    EXPECT_EQ(notice_text(outbox_delivery::SENT_TITLE),
              "Votre demande de Panne caisse a été envoyée.");
    EXPECT_TRUE(files_in(outbox_dir).empty());
    job->send_now();  // nothing left to send
    test::run_events_for(300);
    const Json tickets = again.received("/create-ticket");
    // Exactly one ticket: the failed round left nothing behind, and the second send_now() found no
    // entry to send.
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0]["body"]["description"], DESCRIPTION);
    EXPECT_EQ(tickets[0]["body"]["firstname"], "Zoé");
    EXPECT_EQ(tickets[0]["body"]["ticket_type"], 101);
    ASSERT_TRUE(tickets[0].contains("screenshot_file")) << tickets[0].dump();
    EXPECT_EQ(read_all(tickets[0]["screenshot_file"].get<std::string>()),
              QByteArray::fromBase64(QByteArray::fromStdString(screenshot)).toStdString());
    TicketWindow::set_screen_size_for_tests(std::nullopt);
    set_resource_dir_for_tests(QString());
}

// Two outbox objects over one folder stand for two runs of the program. The first is destroyed at
// the end of the block, so the second can learn of the request only from the disk. The job must
// send it once and remove it, and a further round must send nothing.
TEST_F(OutboxTest, ARestartInBetweenStillSendsItOnce) {
    test::StandIn srv;
    ASSERT_TRUE(srv.ok());
    service = srv.base_url();
    {
        auto box = make_outbox();
        ASSERT_TRUE(box->keep(request(*box)).kept);
    }                          // the program ends
    auto box = make_outbox();  // a new run finds the entry
    start_job(box, srv.base_url());
    ASSERT_TRUE(test::wait_until([&] { return noticed(outbox_delivery::SENT_TITLE); }, 15000));
    job->send_now();
    test::run_events_for(300);
    EXPECT_EQ(srv.received("/create-ticket").size(), 1u);
    EXPECT_TRUE(files_in(outbox_dir).empty());
    EXPECT_EQ(box->count(), 0u);
}

// A refusal is an answer: the entry is removed rather than tried again, and the notice gives the
// hotline number from the configuration.
TEST_F(OutboxTest, ARefusalLaterIsToldWithTheHotline) {
    test::StandIn srv;
    ASSERT_TRUE(srv.ok());
    srv.set_failure("/create-ticket", "success_false");
    service = srv.base_url();
    auto box = make_outbox();
    ASSERT_TRUE(box->keep(request(*box)).kept);
    start_job(box, srv.base_url());
    ASSERT_TRUE(test::wait_until([&] { return noticed(outbox_delivery::REFUSED_TITLE); }, 15000));
    EXPECT_EQ(notice_text(outbox_delivery::REFUSED_TITLE),
              "Votre demande de Panne caisse n’a pas été acceptée par le serveur. Appelez la "
              "hotline au 01 23 45 67 89.");
    EXPECT_TRUE(files_in(outbox_dir).empty());
}

// Made for one client of one distributor on one service, a request never leaves under another
// identity: after the workstation is set up anew it is removed unsent, and the user told.
TEST_F(OutboxTest, AKeptRequestLeavesOnlyForTheWorkstationItWasMadeFor) {
    test::StandIn srv;
    ASSERT_TRUE(srv.ok());
    const std::string other_address =
        "http://localhost:" + srv.root_url().substr(srv.root_url().rfind(':') + 1) + "/api";
    struct Case {
        const char* name;
        std::string client;
        int distributor;
        std::string job_service;
        // False empties the identity before keeping, as in an entry that does not say for whom it
        // was made.
        bool identity_recorded;
    };
    // The first three rows each change one part of the identity and the fourth records none. The
    // last changes nothing and must be sent, which proves that the others are held back by their
    // identity and not by the set-up.
    const std::vector<Case> cases = {
        {"set up for client C2002", "C2002", 1, srv.base_url(), true},
        {"set up for another distributor", "C1001", 2, srv.base_url(), true},
        {"another service", "C1001", 1, other_address, true},
        {"kept before identities were recorded", "C1001", 1, srv.base_url(), false},
        {"the same workstation", "C1001", 1, srv.base_url(), true},
    };
    for (const Case& c : cases) {
        srv.reset();
        notices.clear();
        // Puts back the workstation of the request, since the previous row may have changed it.
        cfg->set(settings::CLIENT_NUMBER, "C1001");
        cfg->set(settings::DISTRIBUTOR_ID, 1);
        service = srv.base_url();
        auto box = make_outbox();
        KeptRequest kept = request(*box);
        if (!c.identity_recorded) kept.identity = {};
        ASSERT_TRUE(box->keep(kept).kept) << c.name;
        // Changed after the request was kept: this is the workstation being set up anew while an
        // entry waits.
        cfg->set(settings::CLIENT_NUMBER, c.client);
        cfg->set(settings::DISTRIBUTOR_ID, c.distributor);
        start_job(box, c.job_service);
        // Waits for whichever notice comes first, so a wrong one fails the checks below at once
        // instead of running into the time limit.
        ASSERT_TRUE(test::wait_until([&] { return !notices.empty(); }, 15000)) << c.name;
        job.reset();
        EXPECT_TRUE(files_in(outbox_dir).empty()) << c.name;
        if (std::string(c.name) == "the same workstation") {
            EXPECT_EQ(notices[0].first, outbox_delivery::SENT_TITLE);
            EXPECT_EQ(srv.received("/create-ticket").size(), 1u);
            continue;
        }
        EXPECT_EQ(notices[0].first, outbox_delivery::FOREIGN_TITLE) << c.name;
        EXPECT_EQ(notices[0].second,
                  "Votre demande de Panne caisse avait été faite pour une autre configuration de "
                  "ce poste : elle a été supprimée sans être envoyée. Appelez la hotline au 01 23 "
                  "45 67 89.")
            << c.name;
        // Asked without a path, so this covers whatever reached the service and not only the
        // ticket calls.
        EXPECT_TRUE(srv.received().empty()) << c.name << ": " << srv.received().dump();
    }
}

// A retry that went out and got no answer may have filed the ticket: it is not sent a third
// time, and the user is told to check with the hotline.
TEST_F(OutboxTest, ARetryThatWentOutUnansweredIsNotSentAgain) {
    // Both ticket paths stall, so the retry reaches the service without getting an answer. Unlike
    // a failed connection this ends the entry, because a third sending could file the ticket
    // twice. The send_now() at the end proves that nothing is left to repeat.
    test::StandIn srv;
    ASSERT_TRUE(srv.ok());
    for (const char* path : {"/create-ticket", "/create_ticket.php"})
        srv.set_failure(path, "stall", 60000);
    service = srv.base_url();
    auto box = make_outbox();
    ASSERT_TRUE(box->keep(request(*box)).kept);
    start_job(box, srv.base_url(), {1, 10});
    ASSERT_TRUE(
        test::wait_until([&] { return noticed(outbox_delivery::UNCONFIRMED_TITLE); }, 60000));
    EXPECT_EQ(notice_text(outbox_delivery::UNCONFIRMED_TITLE),
              "Votre demande de Panne caisse est peut-être arrivée, mais le serveur n’a pas "
              "répondu : elle ne sera pas renvoyée. Appelez la hotline au 01 23 45 67 89.");
    EXPECT_TRUE(files_in(outbox_dir).empty());
    job->send_now();
    test::run_events_for(300);
    EXPECT_EQ(srv.received("/create-ticket").size(), 1u);
}

TEST_F(OutboxTest, AMailServerThatTakesItCountsAsSent) {
    test::SmtpServer smtp(test::SmtpServer::Options{});
    ASSERT_TRUE(smtp.started()) << smtp.error();
    cfg->set(settings::FALLBACK_SMTP, smtp.plain_settings());
    // Set before request() parses the button, so the recipient is stored with the entry and is
    // still there when the job sends it.
    button["fallback_email"] = "support@dist.test";
    online = true;  // the service is down, the network is not
    auto box = make_outbox();
    ASSERT_TRUE(box->keep(request(*box)).kept);
    start_job(box, "http://127.0.0.1:9/api");
    ASSERT_TRUE(test::wait_until([&] { return noticed(outbox_delivery::SENT_TITLE); }, 15000));
    // One message and no ticket service at all: the mail server's acceptance alone makes the job
    // announce the request as sent and drop the entry.
    ASSERT_EQ(smtp.parsed_messages().size(), 1u);
    // The second part of the mail is the attached screenshot; its payload must be the original
    // bytes in base64.
    EXPECT_EQ(
        smtp.parsed_messages()[0]["parts"][1]["payload_b64"],
        QByteArray::fromBase64(QByteArray::fromStdString(screenshot)).toBase64().toStdString());
    EXPECT_TRUE(files_in(outbox_dir).empty());
}

TEST_F(OutboxTest, ADamagedEntryIsSkippedAndLoggedTheOthersSent) {
    test::StandIn srv;
    ASSERT_TRUE(srv.ok());
    service = srv.base_url();
    auto box = make_outbox();
    ASSERT_TRUE(box->keep(request(*box, "Première demande")).kept);
    // Two minutes apart, the entries have a definite order, which the order of the tickets is
    // checked against below.
    now += std::chrono::minutes(2);
    ASSERT_TRUE(box->keep(request(*box, "Troisième demande")).kept);
    // Between the two, an entry that is not ours any more (a disk fault, a foreign file).
    const auto files = files_in(outbox_dir);
    std::string damaged_name = files[0].filename().string();
    // Adds a digit before the first dash, so "20-a" would become "205-a". The name keeps the form
    // of an entry and clashes with neither real file.
    damaged_name.replace(damaged_name.find('-'), 1, "5-");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the job starts.
    std::ofstream(outbox_dir / damaged_name, std::ios::binary) << "V2K1 pas une demande";

    // Set up before the job so that lines logged in its first round are caught.
    test::LogCapture capture;
    start_job(box, srv.base_url());
    // The damaged file still counts as an entry, hence a count of one when both real requests have
    // gone. The result is asserted later, once the job is stopped and the log read.
    const bool sent = test::wait_until(
        [&] { return srv.received("/create-ticket").size() == 2u && box->count() == 1u; }, 15000);
    test::run_events_for(200);
    job.reset();
    const std::string log = capture.text();
    ASSERT_TRUE(sent);
    EXPECT_NE(log.find("[Outbox] Demande en attente illisible, ignorée : " + damaged_name),
              std::string::npos)
        << log;
    const Json tickets = srv.received("/create-ticket");
    // Oldest first, and the unreadable entry does not stop the round.
    EXPECT_EQ(tickets[0]["body"]["description"], "Première demande");
    EXPECT_EQ(tickets[1]["body"]["description"], "Troisième demande");
    // The unreadable file stays where it is: the job skips it and neither deletes nor renames it.
    EXPECT_EQ(files_in(outbox_dir), std::vector<fs::path>{outbox_dir / damaged_name});
}

TEST_F(OutboxTest, AnEntryOlderThanSevenDaysIsRemovedWithANotice) {
    auto box = make_outbox();
    ASSERT_TRUE(box->keep(request(*box, "Ancienne demande")).kept);
    now += std::chrono::hours(24 * 6);
    ASSERT_TRUE(box->keep(request(*box, "Demande récente")).kept);
    // The first entry is now 7 days and 1 minute old, the second 1 day and 1 minute. Only the
    // first is past the limit; the second stays although it cannot be sent either.
    now += std::chrono::hours(24) + std::chrono::minutes(1);
    start_job(box, "http://127.0.0.1:9/api");
    ASSERT_TRUE(test::wait_until([&] { return noticed(outbox_delivery::EXPIRED_TITLE); }, 15000));
    EXPECT_EQ(notice_text(outbox_delivery::EXPIRED_TITLE),
              "Votre demande de Panne caisse n’a pas pu partir en 7 jours : elle a été "
              "supprimée. Appelez la hotline au 01 23 45 67 89.");
    const auto left = box->entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(box->load(left[0])->description, "Demande récente");
}

TEST_F(OutboxTest, QuittingWhileASendIsInFlightNeitherWaitsNorCrashes) {
    test::StandIn srv;
    ASSERT_TRUE(srv.ok());
    // The numbers work together: the job is destroyed about 300 ms into a 1500 ms stall. Waiting
    // for the request would take some 1200 ms more, well over the 500 ms allowed below.
    srv.set_failure("/create-ticket", "stall", 1500);
    service = srv.base_url();
    auto box = make_outbox();
    ASSERT_TRUE(box->keep(request(*box)).kept);
    start_job(box, srv.base_url());
    test::run_events_for(300);  // the request is on its way
    const auto before = std::chrono::steady_clock::now();
    job.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    // The thread finishes its request on its own; its report has nowhere to go.
    ASSERT_TRUE(test::wait_until([&] { return box->count() == 0u; }, 15000));
    test::run_events_for(100);
    // The request was sent and its entry removed, but the connection went with the job, so no
    // notice may arrive.
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(srv.received("/create-ticket").size(), 1u);
}

// The job's thread outlives the job and holds the outbox last: it still lets it go on the GUI
// thread, which made it and used it last.
TEST_F(OutboxTest, AnOutboxLeftToTheSendingThreadIsDestroyedOnTheGuiThread) {
    test::StandIn srv;
    ASSERT_TRUE(srv.ok());
    srv.set_failure("/create-ticket", "stall", 1500);
    struct Witness {  // goes with the outbox's clock, so with the outbox
        explicit Witness(std::atomic<std::thread::id>* where) : where(where) {}
        // Runs when the last copy of the outbox's clock is destroyed and records the thread that
        // did it.
        ~Witness() { *where = std::this_thread::get_id(); }
        std::atomic<std::thread::id>* where;
    };
    service = srv.base_url();
    // Atomic because the write may come from another thread than the one that reads it.
    std::atomic<std::thread::id> destroyed_on{};
    auto witness = std::make_shared<Witness>(&destroyed_on);
    auto box =
        std::make_shared<Outbox>(outbox_dir, cfg->config_dir(), [this, witness] { return now; });
    // Leaves the clock inside the outbox as the only owner, so the witness cannot outlive it.
    witness.reset();
    ASSERT_TRUE(box->keep(request(*box)).kept);
    // Observes the outbox without keeping it alive.
    const std::weak_ptr<Outbox> weak = box;
    // Moved, not copied: if the test kept its own reference, the thread would not be the last
    // holder.
    start_job(std::move(box), srv.base_url());
    test::run_events_for(300);  // the request is on its way
    job.reset();                // the thread alone holds the outbox now
    ASSERT_TRUE(test::wait_until([&] { return weak.expired(); }, 15000));
    EXPECT_EQ(destroyed_on.load(), std::this_thread::get_id());
    EXPECT_EQ(srv.received("/create-ticket").size(), 1u);
}

// --- The parameters tab ---

TEST_F(OutboxTest, TheParametersTabShowsWhatWaitsAndLetsTheUserSendOrDiscard) {
    set_resource_dir_for_tests(APP_DIR);
    cfg->set(settings::DISTRIBUTOR_NAME, "Marivane Informatique");
    // No outbox and no job here: the card is driven through set_waiting() and answers only through
    // its two signals.
    auto* window = new SettingsWindow(Services{.config = cfg, .version = "2.1.8"});
    window->show();
    OutboxCard* card = window->parameters_tab()->outbox_card();
    test::run_events_for(50);
    EXPECT_FALSE(card->isVisible());  // nothing waits: the tab is as it always was

    int send_now = 0, discard = 0;
    QObject::connect(card, &OutboxCard::send_now_requested, [&] { ++send_now; });
    QObject::connect(card, &OutboxCard::discard_requested, [&] { ++discard; });
    card->set_waiting(2);
    test::run_events_for(100);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(test::child<QLabel>(window, "outboxCount")->text(),
              QStringLiteral("2 demandes attendent le retour de la connexion pour partir."));
    test::save_shot(window, QStringLiteral("outbox_parameters_tab"));
    test::child<QPushButton>(window, "outboxSendNow")->click();
    EXPECT_EQ(send_now, 1);

    // Answers the confirmations in order, first no, then yes, so that no dialog waits for a user.
    test::ScriptedAnswers answers({false, true});
    test::child<QPushButton>(window, "outboxDiscard")->click();
    EXPECT_EQ(discard, 0);  // "Non": nothing happens
    test::child<QPushButton>(window, "outboxDiscard")->click();
    EXPECT_EQ(discard, 1);
    // One question per click on the discard button; sending asked none.
    ASSERT_EQ(answers.asked().size(), 2u);
    EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Supprimer les demandes en attente"));
    EXPECT_EQ(answers.asked()[0].text,
              QStringLiteral("Les 2 demandes en attente seront supprimées sans être envoyées."
                             "\n\nVoulez-vous continuer ?"));
    // One request takes its own singular sentence.
    card->set_waiting(1);
    EXPECT_EQ(test::child<QLabel>(window, "outboxCount")->text(),
              QStringLiteral("1 demande attend le retour de la connexion pour partir."));
    card->set_waiting(0);
    EXPECT_FALSE(card->isVisible());
    delete window;
    set_resource_dir_for_tests(QString());
}

TEST_F(OutboxTest, DiscardAndSendNowGoThroughTheJob) {
    auto box = make_outbox();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(box->keep(request(*box)).kept);
    // Starts at a value that is neither 2 nor 0, so both waits below depend on a real report.
    int reported = -1;
    start_job(box, "http://127.0.0.1:9/api");
    // Connected after the job has started: the first count is still seen because it reaches this
    // thread through the event loop, once start() has returned.
    QObject::connect(job.get(), &OutboxJob::waiting_changed, job.get(),
                     [&](int n) { reported = n; });
    ASSERT_TRUE(test::wait_until([&] { return reported == 2; }, 15000));
    // The service is unreachable, so the entries can only disappear by being discarded, and the
    // job must then report zero.
    job->discard_all();
    ASSERT_TRUE(test::wait_until([&] { return reported == 0; }, 15000));
    EXPECT_TRUE(files_in(outbox_dir).empty());
}
