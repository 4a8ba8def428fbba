// labels: threads
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "support/standin.h"
#include "support/temp_dir.h"
#include "service/updater.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A fresh Ed25519 publisher key: the public half as the program stores it, and a signer.
class SigningKey {
  public:
    SigningKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~SigningKey() { EVP_PKEY_free(key_); }
    std::string public_base64() const {
        unsigned char* der = nullptr;
        int n = i2d_PUBKEY(key_, &der);
        std::string out =
            base64(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
        OPENSSL_free(der);
        return out;
    }
    std::string sign(const std::string& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::string sig(64, '\0');
        std::size_t len = sig.size();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }

  private:
    EVP_PKEY* key_ = nullptr;
};

struct Launch {
    fs::path program;
    std::vector<std::string> args;
    fs::path workdir;
};

class UpdaterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new test::StandIn(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        server_->reset();
    }

    std::string version_url() const { return server_->base_url() + "/version"; }

    Updater::Options options(const std::string& public_key) {
        Updater::Options o;
        o.evaluate_timeout_s = 5;
        o.download_timeout_s = 10;
        o.signature_timeout_s = 5;
        o.download_dir = tmp_.path();
        o.public_key = public_key;
        o.use_builtin_public_key = false;
        o.launcher = [this](const fs::path& p, const std::vector<std::string>& a,
                            const fs::path& w) {
            std::lock_guard lock(mutex_);
            launches_.push_back({p, a, w});
            return launch_error_;
        };
        return o;
    }

    // Publishes a file on the stand-in; returns its address.
    std::string publish(const std::string& name, const std::string& bytes) {
        Json answer =
            server_->control("download", {{"name", name}, {"content_base64", base64(bytes)}});
        return answer.value("url", std::string());
    }

    UpdateEvaluateResult evaluate_answer(const Json& answer, const std::string& running = "2.1.8") {
        server_->set_version_manifest(answer);
        Updater updater(running, version_url(), options(""));
        return updater.evaluate();
    }

    static test::StandIn* server_;
    test::TempDir tmp_;
    std::mutex mutex_;
    std::vector<Launch> launches_;
    std::string launch_error_;
    SigningKey key_;
};

test::StandIn* UpdaterTest::server_ = nullptr;

}  // namespace

TEST(UpdaterManifest, ReleaseDescriptionIsFoundInEveryShape) {
    const Json flat = {{"version", " 2.2.0 "}, {"download_url", " https://x/s.exe "}, {"notes", 1}};
    auto m = Updater::_normalise_manifest(flat);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["version"], "2.2.0");
    EXPECT_EQ((*m)["download_url"], "https://x/s.exe");
    EXPECT_EQ((*m)["notes"], 1);

    for (const char* key : {"data", "release"}) {
        auto inner = Updater::_normalise_manifest({{"success", true}, {key, flat}});
        ASSERT_TRUE(inner) << key;
        EXPECT_EQ((*inner)["version"], "2.2.0") << key;
        EXPECT_EQ((*inner)["notes"], 1) << key;
    }

    auto prod = Updater::_normalise_manifest(
        {{"channel", "stable"},
         {"production", {{"version", "2.3.0"}, {"download_url", "u"}, {"extra", "dropped"}}}});
    ASSERT_TRUE(prod);
    EXPECT_EQ(*prod, (Json{{"version", "2.3.0"},
                           {"download_url", "u"},
                           {"changelog", ""},
                           {"mandatory", false},
                           {"released_at", ""},
                           {"channel", "stable"}}));

    // An empty version at the top does not hide a usable one below; a null link becomes "".
    auto nested = Updater::_normalise_manifest(
        {{"version", " "}, {"data", {{"version", "v2.4"}, {"download_url", nullptr}}}});
    ASSERT_TRUE(nested);
    EXPECT_EQ((*nested)["version"], "v2.4");
    EXPECT_EQ((*nested)["download_url"], "");

    for (const Json& none : {Json::array({flat}), Json{{"data", "2.2.0"}}, Json{{"version", ""}},
                             Json{{"release", {{"version", nullptr}}}}, Json::object()})
        EXPECT_FALSE(Updater::_normalise_manifest(none)) << none;
}

TEST(UpdaterManifest, InstallerFileNameIsSanitised) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"version", "2.2.0"}}, "Velorin2_Setup_v2.2.0.exe"},
        {{{"version", " v2.2.0-beta.1 "}}, "Velorin2_Setup_vv2.2.0-beta.1.exe"},
        {{{"version", "2.2 / ../..\\x"}}, "Velorin2_Setup_v2.2_.._.._x.exe"},
        {Json::object(), "Velorin2_Setup_vlatest.exe"},
        {{{"version", "///"}}, "Velorin2_Setup_v_.exe"},
        {{{"version", ""}}, "Velorin2_Setup_vlatest.exe"},
    };
    for (const auto& [manifest, name] : cases)
        EXPECT_EQ(Updater::_installer_file_name(manifest), name) << manifest;
}

TEST_F(UpdaterTest, EvaluationTable) {
    const std::string long_msg =
        "La version 2.2.0 est publiée, mais le serveur n’expose pas de lien de téléchargement "
        "(download_url vide). Complétez-le dans l’admin (Releases) ou dans version.json sur le "
        "serveur.";
    struct Case {
        Json answer;
        std::string status;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {{{"version", "2.1.8"}, {"download_url", "u"}}, "current", ""},
        {{{"version", "2.1.7"}, {"download_url", "u"}}, "current", ""},
        {{{"version", "2.1.8rc1"}, {"download_url", "u"}}, "current", ""},
        {{{"version", "2.1.8.0"}, {"download_url", "u"}}, "current", ""},
        {{{"version", "2.2.0-beta.1"}, {"download_url", "u"}}, "update", ""},
        {{{"data", {{"version", "2.1.9"}, {"download_url", "u"}}}}, "update", ""},
        {{{"release", {{"version", "2.1.9"}, {"download_url", "u"}}}}, "update", ""},
        {{{"production", {{"version", "2.1.9"}, {"download_url", "u"}}}}, "update", ""},
        {{{"version", "latest"}, {"download_url", "u"}}, "error", "Format de version invalide ("},
        {{{"version", "2.x"}}, "error", "Format de version invalide ("},
        {{{"name", "Velorin2"}}, "error", "Réponse serveur : aucune clé « version » exploitable."},
        {{{"version", "2.2.0"}}, "error", long_msg},
        {{{"version", "2.2.0"}, {"download_url", "  "}}, "error", long_msg},
    };
    for (const auto& c : cases) {
        UpdateEvaluateResult r = evaluate_answer(c.answer);
        EXPECT_EQ(r.status, c.status) << c.answer;
        EXPECT_EQ(r.message.rfind(c.message_start, 0), 0u) << c.answer << " -> " << r.message;
        EXPECT_EQ(r.manifest.has_value(), c.status == "update") << c.answer;
        if (c.status == "current") {
            EXPECT_EQ(r.message, "");
        }
    }
}

TEST_F(UpdaterTest, PublishedVersionKeepsItsLetterV) {
    UpdateEvaluateResult r = evaluate_answer({{"version", " v2.2.0 "}, {"download_url", "u"}});
    ASSERT_EQ(r.status, "update");
    EXPECT_EQ((*r.manifest)["version"], "v2.2.0");
    EXPECT_EQ(evaluate_answer({{"version", "v2.1.8"}, {"download_url", "u"}}).status, "current");
    // check() gives the manifest only for an update.
    Updater updater("2.1.8", version_url(), options(""));
    server_->set_version_manifest({{"version", "2.2.0"}, {"download_url", "u"}});
    EXPECT_TRUE(updater.check());
    server_->set_version_manifest({{"version", "2.1.0"}, {"download_url", "u"}});
    EXPECT_FALSE(updater.check());
}

TEST_F(UpdaterTest, ServiceFailuresBecomeFrenchMessages) {
    Updater updater("2.1.8", version_url(), options(""));
    server_->set_failure("/version", "500");
    EXPECT_EQ(updater.evaluate().message, "Serveur de version : HTTP 500");
    server_->set_failure("/version", "404");
    EXPECT_EQ(updater.evaluate().message, "Serveur de version : HTTP 404");
    server_->set_failure("/version", "invalid_json");
    EXPECT_EQ(updater.evaluate().message, "Réponse serveur : JSON invalide.");

    test::TempDir dir;
    Updater offline("2.1.8", "http://127.0.0.1:9/api/version", options(""));
    UpdateEvaluateResult r = offline.evaluate();
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.message.rfind("Réseau : impossible de joindre le serveur de mise à jour (", 0), 0u)
        << r.message;
    // A URL given to evaluate wins over the stored one.
    server_->reset();
    server_->set_version_manifest({{"version", "2.1.8"}});
    EXPECT_EQ(offline.evaluate(" " + version_url() + " ").status, "current");
}

TEST_F(UpdaterTest, SmallPageIsRejectedAndDeleted) {
    std::string url = publish("small.exe", std::string(1000, '<'));
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    EXPECT_FALSE(updater.download_and_install({{"version", "2.2.0"}, {"download_url", url}}));
    EXPECT_EQ(updater.last_install_error(),
              "Fichier téléchargé trop petit (lien invalide ou page d’erreur).");
    EXPECT_FALSE(fs::exists(tmp_ / "Velorin2_Setup_v2.2.0.exe"));
    EXPECT_TRUE(launches_.empty());

    EXPECT_FALSE(updater.download_and_install(
        {{"version", "2.2.0"}, {"download_url", server_->root_url() + "/downloads/none.exe"}}));
    EXPECT_EQ(updater.last_install_error(), "Téléchargement : HTTP 404");
    EXPECT_FALSE(updater.download_and_install({{"version", "2.2.0"}, {"download_url", " "}}));
    EXPECT_EQ(updater.last_install_error(), "Lien de téléchargement absent.");
    EXPECT_TRUE(launches_.empty());
}

TEST_F(UpdaterTest, SignedInstallerIsLaunchedSilentlyInTheTempFolder) {
    const std::string installer(65536, 'M');  // exactly the floor passes
    std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.sign(installer));
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    ASSERT_TRUE(updater.download_and_install({{"version", "v2.2.0"}, {"download_url", url}}))
        << updater.last_install_error();
    EXPECT_EQ(updater.last_install_error(), "");
    ASSERT_EQ(launches_.size(), 1u);
    EXPECT_EQ(launches_[0].program, tmp_ / "Velorin2_Setup_vv2.2.0.exe");
    EXPECT_EQ(launches_[0].workdir, tmp_.path());
    EXPECT_EQ(launches_[0].args,
              (std::vector<std::string>{"/SP-", "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                        "/CLOSEAPPLICATIONS", "/FORCECLOSEAPPLICATIONS",
                                        "/RESTARTAPPLICATIONS"}));
    EXPECT_EQ(test::read_file(launches_[0].program), installer);
}

TEST_F(UpdaterTest, UnverifiedInstallerIsDeletedAndNeverStarted) {
    const std::string installer(70000, 'M');
    std::string url = publish("setup.exe", installer);
    const Json manifest = {{"version", "2.2.0"}, {"download_url", url}};
    const fs::path file = tmp_ / "Velorin2_Setup_v2.2.0.exe";
    SigningKey other;
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"no signature file", [] {}, key_.public_base64()},
        {"signature by another key", [&] { publish("setup.exe.sig", other.sign(installer)); },
         key_.public_base64()},
        {"signature of other bytes", [&] { publish("setup.exe.sig", key_.sign(installer + "x")); },
         key_.public_base64()},
        {"garbage signature", [&] { publish("setup.exe.sig", "not a signature"); },
         key_.public_base64()},
        {"no key built in", [&] { publish("setup.exe.sig", key_.sign(installer)); }, ""},
        {"unusable key", [&] { publish("setup.exe.sig", key_.sign(installer)); }, "AAAA"},
    };
    for (const auto& c : cases) {
        c.arrange();
        Updater updater("2.1.8", version_url(), options(c.key));
        EXPECT_FALSE(updater.download_and_install(manifest)) << c.name;
        EXPECT_EQ(updater.last_install_error().rfind("Installateur refusé : ", 0), 0u)
            << c.name << ": " << updater.last_install_error();
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
    EXPECT_TRUE(launches_.empty());

    // The same key, base64 text signature: accepted.
    publish("setup.exe.sig", base64(key_.sign(installer)) + "\n");
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    EXPECT_TRUE(updater.download_and_install(manifest)) << updater.last_install_error();
}

TEST_F(UpdaterTest, RefusedLaunchIsReported) {
    const std::string installer(70000, 'M');
    std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.sign(installer));
    launch_error_ = "accès refusé";
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    EXPECT_FALSE(updater.download_and_install({{"version", "2.2.0"}, {"download_url", url}}));
    EXPECT_EQ(updater.last_install_error(), "accès refusé");
}

TEST_F(UpdaterTest, ConcurrentChecksLaunchTheInstallerOnce) {
    const std::string installer(200000, 'M');
    std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.sign(installer));
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    const Json manifest = {{"version", "2.2.0"}, {"download_url", url}};
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { ok += updater.download_and_install(manifest) ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 3);
    EXPECT_EQ(launches_.size(), 1u);
}
