// Action button renderer: captions, hover colours, layouts, and the icon cache against the
// stand-in service.
#include <gtest/gtest.h>
#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/config_manager.h"
#include "support/settle.h"
#include "support/standin_suite.h"
#include "support/temp_dir.h"
#include "ui/ticket/button_renderer.h"

using json_fields::Json;
using records::parse_action_button;
using records::parse_action_buttons;
namespace fs = std::filesystem;

// safe_hover skips the first character, reads the next six as three hex pairs and takes 30 off
// each, stopping at 0: #ea580c gives 234-30=204 (cc), 88-30=58 (3a) and 12-30, held at 00. Digits
// after the sixth are ignored. The é row shows that the skip counts a character, not a byte, since
// é takes two bytes in UTF-8. Text that is too short or not hexadecimal gives the fixed #475569.
TEST(ButtonRendererText, HoverColourTable) {
    // The colour as the record gives it: a number or nothing reads as no colour at all.
    const std::vector<std::pair<Json, std::string>> cases = {
        {"#64748b", "#46566d"}, {"#ea580c", "#cc3a00"},   {"#FF0000", "#e10000"},
        {"#abc", "#475569"},    {"red", "#475569"},       {"#0a1e1f", "#000001"},
        {"x102030", "#000212"}, {"#2563ebff", "#0745cd"}, {"#gg0000", "#475569"},
        {Json(42), "#475569"},  {"", "#475569"},          {"é112233", "#000415"},
    };
    // Going through colour() also covers the parsing: were 42 replaced by the default button
    // colour, the hover would be #46566d.
    for (const auto& [colour, hover] : cases)
        EXPECT_EQ(ButtonRenderer::safe_hover(
                      ButtonRenderer::colour(parse_action_button({{"color", colour}}))),
                  hover)
            << colour.dump();
}

TEST(ButtonRendererText, CaptionsAndColours) {
    struct Case {
        Json record;
        std::string caption;
    };
    // Icon type and icon name match whatever their case. A fontawesome icon goes before the text
    // as one character and two spaces, with U+25B6 when the name is missing. The types image and
    // none add nothing, even when icon_value holds a known name. The text is the label, then the
    // name if the label is empty, then "Action" if the record has neither.
    const std::vector<Case> cases = {
        {{{"label", "Bug"}, {"icon_type", "FontAwesome"}, {"icon_value", "FA-BUG"}},
         "\U0001f41b  Bug"},
        {{{"label", "X"}, {"icon_type", "fontawesome"}, {"icon_value", "fa-rocket"}}, "\u25b6  X"},
        {{{"label", "X"}, {"icon_type", "fontawesome"}}, "\u25b6  X"},
        {{{"label", "Tel"}, {"icon_type", "image"}, {"icon_value", "http://127.0.0.1:9/a.png"}},
         "Tel"},
        {{{"label", "Plain"}, {"icon_type", "none"}, {"icon_value", "fa-bug"}}, "Plain"},
        {{{"label", ""}, {"name", "Par nom"}}, "Par nom"},
        {{{"color", "#000000"}}, "Action"},
        {{{"label", "Outil"}, {"icon_type", "fontawesome"}, {"icon_value", "fa-tools"}},
         "\U0001f6e0  Outil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ButtonRenderer::caption(parse_action_button(c.record)), c.caption);
    // U+FE0F asks for the emoji form of the character before it; a table entry holding it would
    // put an invisible extra code point into the caption.
    for (const auto& [name, ch] : ButtonRenderer::fa_fallback())
        EXPECT_EQ(ch.find("\ufe0f"), std::string::npos) << name;

    // A record without the color key gets the default #64748b. A color that is present but empty
    // or a number is another case, and its hover ends at #475569 in the table above.
    EXPECT_EQ(ButtonRenderer::colour(parse_action_button(Json::object())), "#64748b");
    EXPECT_EQ(
        ButtonRenderer::safe_hover(ButtonRenderer::colour(parse_action_button(Json::object()))),
        "#46566d");
}

// The arguments are index, count, columns and whether a lone last button goes right. The plain
// cell is (index / columns, index % columns).
TEST(ButtonRendererLayout, GridCellsWithOddLastRight) {
    using Cell = std::pair<int, int>;
    // Index 2 of 3 falls at row 1, column 0; being last and alone there, it moves to column 1.
    EXPECT_EQ(ButtonRenderer::grid_cell(2, 3, 2, true), Cell(1, 1));
    EXPECT_EQ(ButtonRenderer::grid_cell(2, 3, 2, false), Cell(1, 0));
    EXPECT_EQ(ButtonRenderer::grid_cell(4, 5, 2, true), Cell(2, 1));
    EXPECT_EQ(ButtonRenderer::grid_cell(3, 4, 2, true), Cell(1, 1));
    // Index 2 of 4 shares its row with index 3, so the flag leaves it on the left.
    EXPECT_EQ(ButtonRenderer::grid_cell(2, 4, 2, true), Cell(1, 0));
}

// Members are built from top to bottom and destroyed in reverse: the folder must exist before the
// ConfigManager that works in it, and outlive both it and the renderer.
class RendererWidgets : public ::testing::Test {
  protected:
    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    ButtonRenderer renderer{cfg, 2};
};

TEST_F(RendererWidgets, ClickHandsBackTheRecordAndStyleUsesHover) {
    QWidget container;
    Json records = Json::array({{{"id", 12}, {"label", "Un"}},
                                {{"technical_id", "x"}, {"label", "Deux"}, {"color", "#ea580c"}}});
    QSignalSpy clicked(&renderer, &ButtonRenderer::clicked);
    auto buttons = renderer.render_buttons(&container, parse_action_buttons(records), true);
    ASSERT_EQ(buttons.size(), 2u);
    // The clicks run against the order of the records, so a signal that gave back records in
    // creation order would fail the comparisons below.
    buttons[1]->click();
    buttons[0]->click();
    ASSERT_EQ(clicked.size(), 2);
    EXPECT_EQ(clicked[0][0].value<records::ActionButton>().record, records[1]);
    EXPECT_EQ(clicked[1][0].value<records::ActionButton>().record, records[0]);
    EXPECT_EQ(buttons[0]->height(), 52);
    // This record has no colour, so the border comes from the default #64748b less 30 per channel.
    EXPECT_NE(buttons[0]->styleSheet().indexOf(QStringLiteral("1px solid #46566d")), -1);
    EXPECT_NE(buttons[1]->styleSheet().indexOf(QStringLiteral("background: #ea580c")), -1);
    EXPECT_NE(buttons[1]->styleSheet().indexOf(QStringLiteral("#cc3a00")), -1);
}

TEST_F(RendererWidgets, GridPlacesFiveWithLastInRightColumn) {
    QWidget container;
    Json records = Json::array();
    for (int i = 0; i < 5; ++i) records.push_back({{"label", "B" + std::to_string(i)}});
    auto buttons =
        renderer.render_buttons(&container, parse_action_buttons(records), false, 2, true);
    auto* grid = qobject_cast<QGridLayout*>(container.layout());
    ASSERT_NE(grid, nullptr);
    // With two columns, index 4 gives row 4 / 2 = 2 and column 4 % 2 = 0, moved to 1 because the
    // button is alone in its row.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}};
    for (int i = 0; i < 5; ++i) {
        int row, col, rs, cs;
        grid->getItemPosition(grid->indexOf(buttons[static_cast<std::size_t>(i)]), &row, &col, &rs,
                              &cs);
        EXPECT_EQ(std::make_pair(row, col), expected[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(grid->columnStretch(0), grid->columnStretch(1));
}

TEST(ButtonRendererCache, EachWholeUrlHasItsOwnPlainCacheName) {
    // The first three share the file name icon_phone.png and differ in query or host. The others
    // end in something that is no ordinary file name on some system: nothing at all, a parent
    // folder, a device name, backslashes or a drive prefix. A cache name taken from the end of the
    // URL would collide or misbehave on these.
    const std::vector<std::string> urls = {"http://h/a/b/icon_phone.png?v=3&x=/y",
                                           "http://h/a/b/icon_phone.png?v=4",
                                           "http://other/a/b/icon_phone.png?v=3&x=/y",
                                           "http://h/a/",
                                           "http://h/a/..",
                                           "http://h/CON",
                                           "http://h/a\\..\\..\\evil.png",
                                           "http://h/c:evil.png"};
    std::set<std::string> names;
    for (const auto& url : urls) {
        const std::string name = ButtonRenderer::cache_file_name(url);
        names.insert(name);
        // 64 hex digits and ".img": no separator, device name or dot run can come from outside.
        EXPECT_EQ(name.size(), 68u) << url;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u) << url;
        EXPECT_EQ(name.substr(64), ".img") << url;
    }
    EXPECT_EQ(names.size(), urls.size()) << "two URLs shared a cache file";
    // Outer spaces are trimmed before the name is computed, so a padded URL finds the same cached
    // file.
    EXPECT_EQ(ButtonRenderer::cache_file_name(" http://h/a.png "),
              ButtonRenderer::cache_file_name("http://h/a.png"));
}

namespace {

// Serves one picture at one byte every 100 ms, never stalling: only a limit on the whole
// transfer ends it early.
class TrickleServer {
  public:
    // Port 0, left by the zeroed address, lets the system pick a free port, which getsockname
    // reads back for url(). Listening starts before the thread, so a client that connects before
    // accept() runs waits in the backlog instead of being refused. On failure the constructor
    // leaves port_ at 0 and starts no thread.
    TrickleServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ ends the sending loop, and shutdown wakes a thread still blocked in accept() when no
    // client came; joining before these could wait for ever. joinable() is false when the
    // constructor gave up early.
    ~TrickleServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        char request[2048];
        (void)::recv(client, request, sizeof request, 0);
        // The announced length matches the 400 bytes of the loop, so at 100 ms each the full
        // transfer would take 40 s.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 400\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a connection the client has closed into an error return;
        // without it SIGPIPE would end the whole test program.
        bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        for (int i = 0; open && !stop_ && i < 400; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            open = ::send(client, "x", 1, MSG_NOSIGNAL) == 1;
        }
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// The icon's time limit bounds the whole download: a server that keeps sending a byte now and
// then does not keep it open past the limit, and nothing is cached.
TEST(ButtonRendererCache, TrickledIconEndsAtTheLimitOfTheWholeTransfer) {
    test::TempDir tmp;
    auto cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    ButtonRenderer renderer{cfg, 1};
    TrickleServer server;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(renderer.download_if_needed(server.url("/slow.png")).has_value());
    // Ten seconds leaves a slow machine room above the limit of 1 given to the renderer, and still
    // lies well under a full transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "40 s of trickle were waited for";
    EXPECT_FALSE(fs::exists(cfg->icon_cache_dir() / "slow.png"));
}

class IconCache : public test::StandInSuite {
  protected:
    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    ButtonRenderer renderer{cfg, 3};
    // Nothing listens there: a request to it fails at once.
    const std::string dead = "http://127.0.0.1:9";
};

TEST_F(IconCache, DownloadsOnceThenServesThatUrlOnly) {
    const std::string url = standin().root_url() + "/static/icon_phone.png?v=1";
    auto first = renderer.download_if_needed(url);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, cfg->icon_cache_dir() / ButtonRenderer::cache_file_name(url));
    // The same URL again, the service now failing: the cached file answers.
    standin().set_failure("/static/icon_phone.png", "404");
    auto again = renderer.download_if_needed(url);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
    standin().reset();

    // The same file name on another host or in another folder is another picture: it is never
    // answered from the first one's copy.
    EXPECT_FALSE(renderer.download_if_needed(dead + "/elsewhere/icon_phone.png?v=1").has_value());
    EXPECT_FALSE(renderer.download_if_needed(dead + "/static/icon_phone.png?v=1").has_value());
    const Json record = {{"label", "Tel"}, {"icon_type", "Image"}, {"icon_value", url}};
    QImage image = renderer.image_for_button(parse_action_button(record));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(18, 18));
    EXPECT_EQ(renderer.images().size(), 1u);
    EXPECT_TRUE(renderer
                    .image_for_button(parse_action_button(
                        {{"icon_type", "image"}, {"icon_value", dead + "/x/icon_phone.png?v=1"}}))
                    .isNull());
}

// A slow icon server: the buttons are there at once, each icon joins its button on arrival.
TEST_F(IconCache, IconJoinsItsButtonWhenItArrives) {
    standin().set_failure("/static/icon_phone.png", "stall", 1500);
    const Json record = {{"label", "Tel"},
                         {"icon_type", "image"},
                         {"icon_value", standin().root_url() + "/static/icon_phone.png"}};
    QWidget container;
    auto buttons =
        renderer.render_buttons(&container, parse_action_buttons(Json::array({record})), true);
    ASSERT_EQ(buttons.size(), 1u);
    // No event loop runs between render_buttons returning and this check, so a queued arrival
    // cannot change the button first.
    EXPECT_TRUE(buttons[0]->icon().isNull()) << "the download is still on its way";
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Tel"));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    ASSERT_TRUE(test::wait_until([&] { return !buttons[0]->icon().isNull(); }));
    // The timer ticks only while the event loop runs. More than 10 ticks at 20 ms mean it kept
    // running for some 200 ms of the wait, which a download blocking this thread would prevent.
    EXPECT_GT(ticks, 10);
    EXPECT_EQ(buttons[0]->iconSize(), QSize(18, 18));
    EXPECT_TRUE(
        fs::exists(cfg->icon_cache_dir() / ButtonRenderer::cache_file_name(record["icon_value"])));
    standin().reset();
}

TEST_F(IconCache, ACachedCopyIsDecodedWithinTheImageLimits) {
    // Cached copies are read through the same decoder as downloads: a picture announcing more
    // pixels than any icon needs, or in a format the program does not read, shows nothing.
    const std::string big = dead + "/big.png";
    const std::string svg = dead + "/icon.svg";
    const std::string fine = dead + "/fine/";
    fs::create_directories(cfg->icon_cache_dir());
    // One bit per pixel keeps 20 million pixels at about 2.5 MB in memory, while the PNG still
    // announces 5000 x 4000.
    QImage huge(5000, 4000, QImage::Format_Mono);
    huge.fill(0);
    ASSERT_TRUE(
        huge.save(QString::fromStdString(
                      (cfg->icon_cache_dir() / ButtonRenderer::cache_file_name(big)).string()),
                  "PNG"));
    test::write_file(cfg->icon_cache_dir() / ButtonRenderer::cache_file_name(svg),
                     R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18"/>)");
    // Deliberately not square: keeping the proportions would give 18 x 9. The BMP data sits under
    // a name ending in .img, so its format has to be found from the content.
    QImage red(40, 20, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(
        red.save(QString::fromStdString(
                     (cfg->icon_cache_dir() / ButtonRenderer::cache_file_name(fine)).string()),
                 "BMP"));
    EXPECT_TRUE(
        renderer
            .image_for_button(parse_action_button({{"icon_type", "image"}, {"icon_value", big}}))
            .isNull());
    EXPECT_TRUE(
        renderer
            .image_for_button(parse_action_button({{"icon_type", "image"}, {"icon_value", svg}}))
            .isNull());
    QImage image = renderer.image_for_button(
        parse_action_button({{"icon_type", "image"}, {"icon_value", fine}}));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(18, 18));  // stretched whatever its proportions
}

TEST_F(IconCache, FailuresAreNotCachedSoTheNextWindowRetries) {
    const std::string url = standin().root_url() + "/static/late_icon.png";
    // The service does not have this picture yet. A file left by the failed request would answer
    // later calls in place of a new download.
    EXPECT_FALSE(renderer.download_if_needed(url).has_value());
    EXPECT_FALSE(fs::exists(cfg->icon_cache_dir() / ButtonRenderer::cache_file_name(url)));
    EXPECT_FALSE(renderer.download_if_needed(dead + "/b.png").has_value());
    EXPECT_TRUE(
        renderer.image_for_button(parse_action_button({{"icon_type", "image"}, {"icon_value", ""}}))
            .isNull());

    // The image appears on the service: the next attempt downloads it.
    Json seed =
        Json::parse(test::read_file(fs::path(VELORIN2_SOURCE_DIR) / "tools/standin/seed.json"));
    // The whole seed is replaced, so the test starts from the regular one and adds a single
    // picture to it.
    seed["images"]["late_icon.png"] = {{"width", 24}, {"height", 24}, {"color", "#2563eb"}};
    standin().set_seed(seed);
    // The same renderer asks again, so a failure remembered in memory, and not just on disk, would
    // show here.
    EXPECT_TRUE(renderer.download_if_needed(url).has_value());
    standin().reset();
}

TEST_F(IconCache, UnreadableCachedFileGivesNoImageButAButton) {
    // The file exists under the right cache name, so the lookup succeeds and it is the decoding
    // that fails.
    test::write_file(cfg->icon_cache_dir() / ButtonRenderer::cache_file_name(dead + "/broken.png"),
                     "not an image");
    Json record = {
        {"label", "Cassé"}, {"icon_type", "image"}, {"icon_value", dead + "/broken.png"}};
    EXPECT_TRUE(renderer.image_for_button(parse_action_button(record)).isNull());
    QWidget container;
    auto buttons =
        renderer.render_buttons(&container, parse_action_buttons(Json::array({record})), true);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(buttons[0]->icon().isNull());
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Cassé"));
}

TEST_F(IconCache, UnsafeNamesAreNeverWrittenOutsideTheCache) {
    for (const std::string tail : {"/static/..", "/static/NUL", "/static/..\\..\\x.png"}) {
        const auto file = renderer.download_if_needed(standin().root_url() + tail);
        // Whether the service answers such a path does not matter; when it does, the file must sit
        // directly in the cache folder.
        if (file) {
            EXPECT_EQ(file->parent_path(), cfg->icon_cache_dir()) << tail;
        }
    }
    EXPECT_FALSE(fs::exists(cfg->config_dir() / "..png"));
    EXPECT_FALSE(fs::exists(cfg->config_dir() / "x.png"));
}
