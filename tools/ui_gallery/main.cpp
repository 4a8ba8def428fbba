// velorin2_ui_gallery --out DIR [--only NAME_PREFIX]
// Renders the ticket window (0 to 5 buttons, banners of each severity) and the message dialog
// in each mode into DIR/<name>.png. Works offscreen (QT_QPA_PLATFORM=offscreen) or on an X
// server. Everything runs on a temporary configuration and a local image server; nothing
// leaves the machine.
#include <httplib.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "ui/ticket/button_renderer.h"
#include "ui/ticket/message_dialog.h"
#include "ui/ticket/ticket_window.h"

using json_fields::Json;

namespace {

// Nothing answers there: the gallery's icon comes from the cache, filled before the windows open.
constexpr const char* GALLERY_ICON_URL = "http://127.0.0.1:9/icons/gallery_phone.png";

// Keeps the event loop running for at least ms milliseconds, so that pending layout, painting and
// network events are handled before a window is grabbed.
void settle(int ms = 60) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Encodes in memory; the buffer writes into bytes, which must therefore outlive it.
QByteArray png_of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage sample_logo() {
    QImage image(256, 96, QImage::Format_ARGB32);
    // A new QImage has undefined pixels. Clearing them also keeps the corners outside the rounded
    // rectangle transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor("#1e3a5f"));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(0, 0, 256, 96), 18, 18);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(40);
    f.setBold(true);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Marivane"));
    return image;
}

QImage sample_icon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    // A disc of 28 pixels with a margin of 2 on each side of the 32-pixel image.
    p.drawEllipse(QRect(2, 2, 28, 28));
    return image;
}

// ticket() takes the first n entries, so their order decides what each picture shows. Entry 14 has
// "name" instead of "label" and no icon, and entry 15 has no color, so the larger windows also
// show buttons with missing fields.
const Json kButtons = Json::array({
    {{"id", 12},
     {"label", "Problème informatique"},
     {"color", "#2563eb"},
     {"icon_type", "fontawesome"},
     {"icon_value", "fa-laptop"}},
    {{"id", 13},
     {"label", "Demande de rappel"},
     {"color", "#16a34a"},
     {"icon_type", "image"},
     {"icon_value", GALLERY_ICON_URL}},
    {{"id", 14}, {"name", "Commande consommables"}, {"color", "#ea580c"}},
    {{"id", 15},
     {"label", "Logiciel métier"},
     {"icon_type", "fontawesome"},
     {"icon_value", "fa-bug"}},
    {{"id", 16},
     {"label", "Autre demande"},
     {"color", "#7c3aed"},
     {"icon_type", "fontawesome"},
     {"icon_value", "fa-question"}},
});

// Builds the raw JSON form of a message, which ticket() parses. A severity other than "info" and
// "warning" gets the last title. The ".invalid" domain is reserved and never resolves.
Json banner(const std::string& severity) {
    return {{"severity", severity},
            {"title", severity == "info"      ? "Maintenance prévue"
                      : severity == "warning" ? "Délais allongés"
                                              : "Incident en cours"},
            {"content",
             "Une maintenance du serveur est prévue ce soir à partir de 20 h. Les demandes restent "
             "possibles, elles seront traitées demain matin."},
            {"link_url", "https://example.invalid/"},
            {"link_label", "Voir le détail"}};
}

// Builds one widget at a time, grabs it into a PNG and deletes it before the next. The
// configuration and the API client are shared by all ticket windows, so each call to ticket() has
// to set its own button list.
struct Gallery {
    QString out;
    QString only;
    std::shared_ptr<ConfigManager> cfg;
    std::shared_ptr<ApiClient> api;
    std::string logo_url;
    // Counts the pictures really saved; main derives the exit code from it.
    int written = 0;

    // An empty prefix selects everything.
    bool wanted(const QString& name) const { return only.isEmpty() || name.startsWith(only); }

    void save(const QString& name, QWidget* widget) {
        // The widget is grabbed only after its pending events have run; an earlier grab could miss
        // content that arrives through the event loop.
        settle();
        const QString path = QDir(out).filePath(name + QStringLiteral(".png"));
        // A picture that cannot be written is not reported, only left out of the count.
        if (widget->grab().save(path)) {
            std::printf("%s (%dx%d)\n", qPrintable(path), widget->width(), widget->height());
            ++written;
        }
    }

    // The nullptr default becomes a JSON null, which means no banner. buttons must not exceed the
    // five entries of kButtons, as the loop indexes them without a check.
    void ticket(const QString& name, int buttons, const Json& banner_message = nullptr) {
        if (!wanted(name)) return;
        Json list = Json::array();
        for (int i = 0; i < buttons; ++i) list.push_back(kButtons[static_cast<std::size_t>(i)]);
        // Set before the window is built, and also for 0 buttons, where the empty array replaces
        // the list of the previous picture.
        cfg->set("buttons", list);
        auto* window = new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
        if (!banner_message.is_null())
            window->show_banner(records::parse_distributor_message(banner_message));
        save(name, window);
        delete window;
    }

    // Goes through the same parser as the banners, so the messages in run() are written as raw
    // JSON.
    void dialog(const QString& name, Json message) {
        if (!wanted(name)) return;
        auto* d = new MessageDialog(records::parse_distributor_message(message));
        save(name, d);
        delete d;
    }

    void run() {
        // Yields "ticket_0_buttons" to "ticket_5_buttons". With the three banners and three
        // dialogs below, a full run gives 12 pictures.
        for (int n : {0, 1, 2, 3, 4, 5}) ticket(QStringLiteral("ticket_%1_buttons").arg(n), n);
        for (const char* s : {"info", "warning", "critical"})
            ticket(QStringLiteral("ticket_banner_%1").arg(QLatin1String(s)), 3, banner(s));
        // The logo comes from the local server in main, which must be listening by now.
        dialog(QStringLiteral("dialog_info"),
               {{"severity", "info"},
                {"display_mode", "info"},
                {"title", "Information"},
                {"content", "Pensez à indiquer le nom du logiciel concerné."},
                {"logo_url", logo_url}});
        dialog(QStringLiteral("dialog_confirm"),
               {{"severity", "warning"},
                {"display_mode", "confirm"},
                {"title", "Avant d'envoyer"},
                {"content",
                 "Avez-vous déjà redémarré le poste ? Un redémarrage règle souvent le "
                 "problème sans intervention."},
                {"url", "https://example.invalid/"},
                {"url_label", "Voir la procédure"}});
        // Gives its link as "link_url", where the confirm dialog above uses "url".
        dialog(QStringLiteral("dialog_block"),
               {{"severity", "critical"},
                {"display_mode", "block"},
                {"title", "Commandes suspendues jusqu'à lundi"},
                {"content", "Les commandes de consommables sont suspendues jusqu'à lundi."},
                {"logo_url", logo_url},
                {"link_url", "https://example.invalid/"}});
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any widget is created and before text is drawn into the sample logo.
    QApplication app(argc, argv);
    QString out, only;
    // Arguments are read in pairs, and a last key without a value is skipped. "--out" alone thus
    // leaves out empty and ends in the usage message. Unknown keys are ignored together with their
    // value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString key = QString::fromLocal8Bit(argv[i]);
        if (key == QStringLiteral("--out")) out = QString::fromLocal8Bit(argv[i + 1]);
        if (key == QStringLiteral("--only")) only = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: velorin2_ui_gallery --out DIR [--only NAME_PREFIX]\n");
        return 2;
    }
    QDir().mkpath(out);
    // Removed with its content when main returns.
    QTemporaryDir tmp;
    // Never the user's own configuration.
    qputenv("APPDATA", tmp.path().toLocal8Bit());
    // Both variables are set before the ConfigManager and the windows are built, so that whatever
    // looks them up later finds the temporary directory.
    qputenv("HOME", tmp.path().toLocal8Bit());

    httplib::Server server;
    // The handler captures this by reference and runs on the listener thread, so it must stay
    // alive and unchanged until the join below.
    const std::string logo = png_of(sample_logo()).toStdString();
    server.Get("/logo.png", [&logo](const httplib::Request&, httplib::Response& res) {
        res.set_content(logo, "image/png");
    });
    // Binding before the thread starts makes the port, chosen by the system, known for logo_url
    // and lets early connections queue.
    const int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, and the main thread is needed for the Qt event loop.
    std::thread listener([&server] { server.listen_after_bind(); });

    Gallery g;
    g.out = out;
    g.only = only;
    g.cfg = std::make_shared<ConfigManager>(std::filesystem::path(tmp.path().toStdString()) /
                                            "Velorin2");
    g.api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 2);
    g.logo_url = "http://127.0.0.1:" + std::to_string(port) + "/logo.png";
    // QImage::save does not create directories, so the cache directory has to exist first.
    std::filesystem::create_directories(g.cfg->icon_cache_dir());
    // The renderer's own function names the file, so the entry is stored under the name that
    // belongs to this URL.
    const std::string icon_file = ButtonRenderer::cache_file_name(GALLERY_ICON_URL);
    sample_icon().save(QString::fromStdString((g.cfg->icon_cache_dir() / icon_file).string()),
                       "PNG");
    TicketWindow::set_screen_size_for_tests(QSize(1920, 1080));
    g.run();

    // Stopping makes listen_after_bind return, so the join can finish. Destroying the thread
    // object without joining would terminate the program.
    server.stop();
    listener.join();
    // 1 when no picture was saved, for example because no name starts with the "--only" prefix. A
    // single saved picture is enough for 0.
    return g.written > 0 ? 0 : 1;
}
