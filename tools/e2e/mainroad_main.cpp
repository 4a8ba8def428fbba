// Plays the main road once on a running Velorin2 (the display in DISPLAY): trigger key, form,
// first action button, success card. Writes into the output folder the ticket window and the
// success card as PNG, and the ticket that the stand-in service stored (with its screenshot).
//
// Usage: velorin2_mainroad --control http://127.0.0.1:PORT --pid PID --out DIR
//                          [--distributor SLUG] [--key Scroll_Lock]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <fstream>
#include <iostream>

#include "app_session.h"
#include "core/json_fields.h"
#include "main_road.h"
#include "service/http.h"

namespace {

using Json = nlohmann::ordered_json;

int fail(const std::string& what) {
    std::cerr << "mainroad: " << what << std::endl;
    return 1;
}

// The colour of the first active button that the distributor configured on the service.
std::optional<QRgb> first_button_colour(const std::string& control, const std::string& slug) {
    auto answer = http::get(control + "/_control/seed", 10);
    Json seed = Json::parse(answer.body, nullptr, false);
    if (!seed.is_object()) return std::nullopt;
    for (const Json& distributor : seed.value("distributors", Json::array())) {
        if (json_fields::as_text(json_fields::field(distributor, "slug")) != slug) continue;
        for (const Json& button : distributor["config"].value("buttons", Json::array())) {
            if (button.contains("is_active") && !json_fields::truthy(button["is_active"])) continue;
            return QColor(QString::fromStdString(json_fields::as_text(button["color"]))).rgb();
        }
    }
    return std::nullopt;
}

bool save_ticket(const std::string& control, const QDir& out) {
    auto answer = http::get(control + "/_control/received", 10, {{"path", "/create-ticket"}});
    Json received = Json::parse(answer.body, nullptr, false);
    if (!received.is_array() || received.empty()) return false;
    Json ticket = received.back();
    if (ticket.contains("screenshot_url")) {
        auto url = json_fields::as_text(ticket["screenshot_url"]);
        if (url.rfind("/", 0) == 0) url = control + url;
        http::download_to_file(url, out.filePath("ticket_screenshot.png").toStdString(), 30);
    }
    // The base64 picture is saved as a PNG beside it; the JSON keeps its size only.
    Json& body = ticket["body"];
    if (body.is_object() && body.contains("screenshot"))
        body["screenshot"] =
            std::to_string(json_fields::as_text(body["screenshot"]).size()) + " base64 characters";
    std::ofstream(out.filePath("ticket.json").toStdString()) << ticket.dump(2) << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions(
        {{"control", "Root URL of the stand-in service.", "url"},
         {"pid", "Process id of the running Velorin2.", "pid"},
         {"out", "Output folder.", "dir"},
         {"distributor", "Slug of the workstation's distributor.", "slug", "marivane-informatique"},
         {"key", "Trigger key (xdotool name).", "key", "Scroll_Lock"}});
    parser.process(app);
    const std::string control = parser.value("control").toStdString();
    const qint64 pid = parser.value("pid").toLongLong();
    QDir out(parser.value("out"));
    if (control.empty() || pid <= 0 || !out.mkpath("."))
        return fail("--control, --pid and --out are needed");

    auto colour = first_button_colour(control, parser.value("distributor").toStdString());
    if (!colour) return fail("the distributor has no active button on the service");

    e2e::Desktop desktop;
    if (!desktop.tray_icon(QStringLiteral("Velorin2"), 30000))
        return fail("the program's tray icon did not appear");
    e2e::MainRoad road(desktop, pid);
    std::cout << "mainroad: pressing " << parser.value("key").toStdString() << std::endl;
    if (!road.open_ticket_window(parser.value("key"))) return fail(road.last_error());
    if (!road.fill({})) return fail(road.last_error());
    road.snapshot().save(out.filePath("ticket_window.png"));
    std::cout << "mainroad: form filled, clicking the first action button" << std::endl;
    if (!road.click_button(*colour)) return fail(road.last_error());
    auto card = road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000);
    if (!card) return fail(road.last_error());
    road.snapshot().save(out.filePath("success_card.png"));
    if (!save_ticket(control, out)) return fail("the service stored no ticket");
    std::cout << "mainroad: success card read:\n"
              << card->trimmed().toStdString() << "\n"
              << "mainroad: written to " << out.absolutePath().toStdString()
              << " (ticket_window.png, success_card.png, ticket.json, ticket_screenshot.png)"
              << std::endl;
    return 0;
}
