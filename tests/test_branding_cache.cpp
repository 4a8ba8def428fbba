/*
 * Checks how a distributor's logo is downloaded, converted to PNG, cached and recorded in the
 * configuration. Most tests set a reply on a local server, store a record with set_about, call
 * refresh_org_branding_assets and then look at both the cached file and logo_local_path; two call
 * download_image directly. Store and cache share one temporary folder, so a second refresh within
 * a test starts from what the first left behind.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "core/config_manager.h"
#include "service/branding_cache.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = ConfigManager::Json;
using test::LocalHttpServer;
using test::Reply;

// The explicit format is needed because a buffer has no file extension to derive it from.
// toStdString copies by length, so zero bytes in the image survive.
std::string encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

QImage sample(QImage::Format format) {
    QImage rgb(8, 6, QImage::Format_RGB32);
    rgb.fill(QColor("#ea580c"));
    rgb.setPixelColor(0, 0, QColor("#1e3a5f"));
    return rgb.convertToFormat(format);
}

// 1x1 GIF with a transparent palette entry.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00\x21\xf9\x04\x01\x00\x00\x00\x00"
    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);

// PNG colour type from the IHDR chunk: 2 = RGB, 3 = palette, 0 = grey, 6 = RGBA.
int png_colour_type(const std::string& png) {
    // Offset 25 is the 8-byte signature, 4 bytes of length, 4 of chunk type, 4 each of width and
    // height, and 1 of bit depth. Shorter or non-PNG input gives -1.
    return png.size() > 25 && png.compare(1, 3, "PNG") == 0 ? static_cast<unsigned char>(png[25])
                                                            : -1;
}

class BrandingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(srv.ok());
        srv.set_reply("/logo.png",
                      Reply{200, encode(sample(QImage::Format_ARGB32), "PNG"), "image/png"});
    }
    void set_about(const Json& about) {
        store.set(settings::ABOUT_DISTRIBUTOR, about);
        store.save();
    }
    fs::path cached() const { return tmp / "Velorin2" / "branding" / "about_distributor_logo.png"; }
    Json about() const { return store.value(settings::ABOUT_DISTRIBUTOR); }

    // Must come before store, whose initialiser uses it. Destruction runs in reverse, so the
    // folder is removed after the store is gone.
    test::TempDir tmp;
    ConfigManager store{tmp / "Velorin2"};
    LocalHttpServer srv;
};

TEST_F(BrandingTest, ColourModesOtherThanRgbBecomeRgbaPng) {
    // Modes other than plain RGB are expected as RGBA, type 6, whether or not they had
    // transparency; the RGB JPEG has no alpha and stays type 2.
    struct Case {
        const char* what;
        std::string body;
        int colour_type;
    } cases[] = {
        {"gif", kGif, 6},
        {"palette png", encode(sample(QImage::Format_Indexed8), "PNG"), 6},
        {"grey png", encode(sample(QImage::Format_Grayscale8), "PNG"), 6},
        {"rgba png", encode(sample(QImage::Format_ARGB32), "PNG"), 6},
        {"rgb jpeg", encode(sample(QImage::Format_RGB32), "JPG"), 2},
    };
    for (const auto& c : cases) {
        ASSERT_NE(png_colour_type(c.body), -2) << c.what;
        // The content type names no real image format, so the bytes themselves must decide how the
        // body is decoded.
        srv.set_reply("/img", Reply{200, c.body, "image/x"});
        set_about({{"logo_url", srv.url("/img")}, {"text", "Acme"}});
        refresh_org_branding_assets(store);
        EXPECT_EQ(about()["logo_local_path"], cached().string()) << c.what;
        // The refresh changes the path inside the record and must keep its other keys.
        EXPECT_EQ(about()["text"], "Acme");
        const std::string written = test::read_file(cached());
        EXPECT_EQ(png_colour_type(written), c.colour_type) << c.what;
        EXPECT_FALSE(QImage(QString::fromStdString(cached().string())).isNull()) << c.what;
    }
}

TEST_F(BrandingTest, DownloadReplacesTheExtensionWithPng) {
    const fs::path dest = tmp / "x" / "logo.jpg";
    fs::create_directories(dest.parent_path());
    // Spaces around the address are ignored. The caller's .jpg name is not used as it stands: the
    // image lands beside it as logo.png.
    EXPECT_TRUE(download_image("  " + srv.url("/logo.png") + " ", dest));
    EXPECT_TRUE(fs::exists(tmp / "x" / "logo.png"));
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(BrandingTest, DownloadFailures) {
    srv.set_reply("/html", Reply{200, "<html>pas une image</html>", "text/html"});
    srv.set_reply("/empty", Reply{200, "", "image/png"});
    srv.set_reply("/slow",
                  Reply{200, encode(sample(QImage::Format_ARGB32), "PNG"), "image/png", 3000});
    const fs::path dest = tmp / "out.png";
    EXPECT_FALSE(download_image("", dest));
    EXPECT_FALSE(download_image("   ", dest));
    EXPECT_FALSE(download_image(srv.url("/missing"), dest));
    EXPECT_FALSE(download_image(srv.url("/html"), dest));
    EXPECT_FALSE(download_image(srv.url("/empty"), dest));
    // The reply takes 3 s against a limit of 0.3 s.
    EXPECT_FALSE(download_image(srv.url("/slow"), dest, 0.3));
    // Checked after the whole series: no failure may leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(BrandingTest, FailedRefreshKeepsTheCachedLogo) {
    set_about({{"logo_url", srv.url("/logo.png")}});
    refresh_org_branding_assets(store);
    const std::string first = test::read_file(cached());
    // Without this, two empty reads would compare equal below and hide a missing logo.
    ASSERT_FALSE(first.empty());

    srv.set_reply("/html", Reply{200, "<html>maintenance</html>", "text/html"});
    // Covers both kinds of failure, a missing address and a body that is no image; neither may
    // overwrite or delete the earlier logo.
    for (const char* path : {"/missing", "/html"}) {
        set_about({{"logo_url", srv.url(path)}});
        refresh_org_branding_assets(store);
        EXPECT_EQ(about()["logo_local_path"], cached().string()) << path;
        EXPECT_EQ(test::read_file(cached()), first) << path;
    }
}

TEST_F(BrandingTest, FailedDownloadWithoutCacheEmptiesThePath) {
    // The stored path is stale. With no cached file to fall back on, it must be emptied and not
    // kept.
    set_about({{"logo_url", srv.url("/missing")}, {"logo_local_path", "/old/place.png"}});
    refresh_org_branding_assets(store);
    EXPECT_EQ(about()["logo_local_path"], "");
}

TEST_F(BrandingTest, NoLogoUrlDeletesTheCachedLogo) {
    set_about({{"logo_url", srv.url("/logo.png")}});
    refresh_org_branding_assets(store);
    ASSERT_TRUE(fs::exists(cached()));
    // An address of spaces counts as no logo. Unlike a failed download, this removes the cached
    // file, while the logo_url text itself stays as it was.
    set_about({{"logo_url", "  "}, {"text", "t"}});
    refresh_org_branding_assets(store);
    EXPECT_FALSE(fs::exists(cached()));
    EXPECT_EQ(about(), (Json{{"logo_url", "  "}, {"text", "t"}, {"logo_local_path", ""}}));
}

TEST_F(BrandingTest, StoredRecordThatIsNotAMapIsReplaced) {
    // A plain text stands where an object is expected; adding a key to it directly would throw, so
    // the refresh has to replace the record.
    set_about("pas un objet");
    refresh_org_branding_assets(store);
    EXPECT_EQ(about(), (Json{{"logo_local_path", ""}}));
    // Saved, not only set.
    ConfigManager reloaded(tmp / "Velorin2");
    EXPECT_EQ(reloaded.value(settings::ABOUT_DISTRIBUTOR), (Json{{"logo_local_path", ""}}));
}

}  // namespace
