// labels: threads
#include "controller_fixture.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Publisher key pair for the installer signature.
struct Signer {
    EVP_PKEY* key = nullptr;
    Signer() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~Signer() { EVP_PKEY_free(key); }
    std::string public_base64() const {
        unsigned char* der = nullptr;
        int n = i2d_PUBKEY(key, &der);
        std::string out =
            base64(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
        OPENSSL_free(der);
        return out;
    }
    std::string sign(const std::string& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::string sig(64, '\0');
        std::size_t len = sig.size();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
};

using Note = std::pair<std::string, std::string>;

}  // namespace

TEST_F(ControllerTest, BackgroundCheckWithServiceUnreachableOnlyWritesAConsoleLine) {
    AppControllerOptions o = options();
    o.update_url = "http://127.0.0.1:9/api/version";
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    record_notes(*app);
    testing::internal::CaptureStdout();
    app->checks().run_update_check(nullptr, true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Updater] Réseau : impossible de joindre le serveur de mise à jour ("),
              std::string::npos)
        << out;
    flush_events();
    EXPECT_TRUE(record_.notes_copy().empty());
    EXPECT_TRUE(record_.status_lines.empty());
}

TEST_F(ControllerTest, UpToDateIsSilentInTheBackgroundAndNotifiedOnDemand) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    app->checks().run_update_check(nullptr, true);
    flush_events();
    EXPECT_TRUE(record_.notes_copy().empty());

    trigger_menu(*app, 3);  // "Vérifier les mises à jour", on the "UpdateCheck" thread
    ASSERT_TRUE(wait_until([&] { return !record_.notes_copy().empty(); }));
    EXPECT_EQ(record_.notes_copy()[0],
              (Note{"Velorin2", "Vous utilisez la dernière version (2.1.8)."}));
    EXPECT_TRUE(record_.status_lines.empty()) << "no settings window";
}

TEST_F(ControllerTest, OnDemandCheckFromSettingsShowsNotificationAndStatusLine) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    QWidget settings;
    app->checks().run_update_check(&settings, false);
    flush_events();
    ASSERT_EQ(record_.status_lines.size(), 1u);
    EXPECT_EQ(record_.status_lines[0],
              (Note{"À jour — aucune mise à jour disponible.", "#10b981"}));
    EXPECT_EQ(record_.notes_copy().size(), 1u);

    // A window closed while its check runs misses the line.
    auto* gone = new QWidget;
    app->checks().run_update_check(gone, false);
    delete gone;
    flush_events();
    EXPECT_EQ(record_.status_lines.size(), 1u);
}

TEST_F(ControllerTest, BetaChannelAnnouncesTheUpdateAndReportsARefusedInstaller) {
    auto app = make();
    configure(*app);
    app->config()->set("beta_updates", true);
    app->start();
    record_notes(*app);
    QWidget settings;
    app->checks().run_update_check(&settings,
                                   true);  // failures of the install show even when silent
    flush_events();
    const Json asked = server_->received("/version");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["query"].value("channel", ""), "beta");
    auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0],
              (Note{"Mise à jour bêta disponible",
                    "Velorin2 v2.2.0-beta.1 — téléchargement et installation en cours…"}));
    EXPECT_EQ(notes[1].first, "Mise à jour Velorin2");
    EXPECT_FALSE(notes[1].second.empty());
    ASSERT_EQ(record_.status_lines.size(), 1u);
    EXPECT_EQ(record_.status_lines[0], (Note{notes[1].second, "#dc2626"}));
    EXPECT_EQ(installer_launches_.load(), 0);
    EXPECT_FALSE(app->loop_ended());
}

TEST_F(ControllerTest, LaunchedInstallerEndsTheProgramAfterTheDelay) {
    Signer signer;
    const std::string installer(70000, 'I');
    Json answer =
        server_->control("download", {{"name", "v.exe"}, {"content_base64", base64(installer)}});
    server_->control("download",
                     {{"name", "v.exe.sig"}, {"content_base64", base64(signer.sign(installer))}});
    server_->set_version_manifest(
        {{"version", "2.2.0"}, {"download_url", answer.value("url", "")}});
    AppControllerOptions o = options();
    o.updater.public_key = signer.public_base64();
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    record_notes(*app);
    QWidget settings;
    app->checks().run_update_check(&settings, true);
    EXPECT_EQ(installer_launches_.load(), 1);
    flush_events();  // the announcement, then the shutdown
    EXPECT_FALSE(app->loop_ended()) << "the installer gets its delay";
    ASSERT_TRUE(wait_until([&] { return record_.status_lines.size() == 1; }));
    EXPECT_EQ(record_.notes_copy().at(0).first, "Mise à jour disponible");
    ASSERT_EQ(record_.status_lines.size(), 1u);
    EXPECT_EQ(record_.status_lines[0].first,
              "Version 2.2.0 — installation silencieuse en cours. Fermeture automatique du "
              "logiciel, puis relance une fois terminé.");
    ASSERT_TRUE(wait_until([&] { return app->loop_ended(); }));
}

TEST_F(ControllerTest, ConfigurationSyncNotifications) {
    AppControllerOptions o = options();
    o.config_sync_delay = 0ms;
    o.hooks.start_background_checks = false;
    auto app = make(o);
    app->config()->set("allow_unconfigured", true);
    app->start();
    record_notes(*app);
    app->checks().bg_config_sync();  // not configured: nothing
    flush_events();
    EXPECT_TRUE(record_.notes_copy().empty());
    EXPECT_EQ(requests("/client-config"), 0u);

    configure(*app);
    app->checks().bg_config_sync();
    flush_events();
    auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (Note{"Configuration mise à jour",
                              "La configuration « Marivane Informatique » a été mise à jour."}));

    app.reset();
    record_.notes.clear();
    o.api_base_url = "http://127.0.0.1:9/api";
    o.hooks.start_background_checks = true;  // this time through "ConfigSyncThread" itself
    auto offline = make(o);
    offline->start();
    record_notes(*offline);
    ASSERT_TRUE(wait_until([&] { return !record_.notes_copy().empty(); }));
    notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              (Note{"Mode offline",
                    "Serveur indisponible : utilisation de la dernière configuration locale."}));
}
