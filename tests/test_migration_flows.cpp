// labels: threads
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/config_manager.h"
#include "migration/legacy_detection.h"
#include "migration/legacy_removal.h"
#include "migration/migration_flows.h"
#include "migration/migration_log.h"
#include "service/api_client.h"
#include "service/sync_manager.h"
#include "support/migration_log_tail.h"
#include "support/standin_suite.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace migration;
using Json = nlohmann::ordered_json;
using Steps = std::vector<std::pair<std::string, int>>;

using test::LogTail;

// Runs the two configuration flows, one from the server's share and one from a legacy
// installation, on real files in a temporary directory and over HTTP to a local test service.
// SetUp points the process-wide legacy and site paths into that directory and TearDown puts them
// back. A test lays out files with the helpers, adjusts the options if it needs a slow or failing
// step, then calls share_flow or migrate. It then compares the result with what the flow left
// behind: stored settings, progress steps, log lines and files on disk.
class FlowTest : public test::StandInSuite {
  protected:
    void SetUp() override {
        StandInSuite::SetUp();
        if (HasFatalFailure()) return;
        LegacyPaths legacy;
        legacy.install_dir = tmp / "_Install" / "Velorin";
        legacy.config_candidates = {legacy.install_dir / "config.ini"};
        legacy.exe_candidates = {legacy.install_dir / "Velorin.exe"};
        // No registry trace is reported, so detection depends on the files a test creates and not
        // on the machine it runs on.
        legacy.registry_hint = [] { return false; };
        set_legacy_paths(legacy);
        legacy_dir = legacy.install_dir;

        SitePaths site;
        site.trevani_ini = tmp / "TREVANI" / "trevani.ini";
        site.local_install_dir = tmp / "_install" / "Velorin2";
        // Turns a UNC path into a directory under the temporary root. The root is captured by
        // value, so the function stored in the global paths does not refer to the fixture.
        // substr(2) drops the two leading backslashes and needs a path of at least that length.
        site.share_dir = [root = tmp.path()](const std::string& share_root) {
            std::string rest = share_root.substr(2);  // "\\SRV01\_install" -> shares/SRV01/_install
            std::replace(rest.begin(), rest.end(), '\\', '/');
            return root / "shares" / rest;
        };
        set_site_paths(site);
        share = tmp / "shares" / "SRV01" / "_install";

        // Has to exist before use_service, which hands it to the SyncManager. Tests that open a
        // second ConfigManager on the same directory read what this one has saved.
        config = std::make_shared<ConfigManager>(tmp / "Velorin2");
        use_service(standin().base_url());
        options.v1_read_timeout_sec = 5;
        options.share_check_timeout_sec = 5;
    }
    // These hooks are global, so one left in place would reach the next test. The framework runs
    // TearDown after a failed assertion too.
    void TearDown() override {
        reset_legacy_paths();
        reset_site_paths();
        set_dir_test_for_tests(nullptr);
    }
    // Rebuilds both objects, since a SyncManager left alone would go on using the old address. The
    // configuration is kept, so a test can change service halfway. The callback is what writes the
    // share's file again after a successful bootstrap.
    void use_service(const std::string& base) {
        api = std::make_shared<ApiClient>(base, 5);
        sync = std::make_shared<SyncManager>(config, api, &publish_server_bootstrap_ini);
    }
    // Creates the parent directories first. Calling it again on the same path replaces the
    // content, which is how tests change a client code between two runs.
    void touch(const fs::path& p, const std::string& content = "x") {
        fs::create_directories(p.parent_path());
        test::write_file(p, content);
    }
    // Without a code only the executable is created, which stands for an installation whose code
    // cannot be read. The code "C" alone stands for one that was never configured.
    void legacy_install(const std::optional<std::string>& code) {
        touch(legacy_dir / "Velorin.exe");
        if (code) touch(legacy_dir / "config.ini", "[Settings]\nCodeClient = " + *code + "\n");
    }
    // The value lists two names and the flow takes the second, SRV01, which is why the share is
    // laid out under that name.
    void host_names_server() {
        touch(tmp / "TREVANI" / "trevani.ini", "OrdinateurServeur=POSTE3,SRV01\n");
    }
    void share_file(const std::string& content) { touch(share / "Velorin2.ini", content); }
    // Skips detection and hands the flow just the directory. A test that depends on what detection
    // finds calls detect_v1_installation itself.
    std::optional<V1InstallInfo> info() const {
        return V1InstallInfo{legacy_dir, std::nullopt, std::nullopt};
    }
    // Steps pile up over the life of the fixture, so a test that compares the whole list does so
    // before it runs a second flow.
    ProgressCallback recorder() {
        return [this](const std::string& label, int pct) { steps.emplace_back(label, pct); };
    }
    ServerShareResult share_flow() {
        return apply_server_share_configuration(*config, *api, *sync, "2.1.8", recorder(), options);
    }
    V1MigrationResult migrate() {
        return migrate_v1_to_v2(*config, *api, *sync, "2.1.8", info(), recorder(), options);
    }
    // The stored value as the file writes it (a missing key reads "null").
    template <typename T>
    std::string key(const settings::Key<T>& setting) const {
        return config->get(setting.name).dump();
    }

    test::TempDir tmp;
    fs::path legacy_dir, share;
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<SyncManager> sync;
    FlowOptions options;
    Steps steps;
    LogTail log;
};

// A success can still be incomplete: the configuration moved over but something of the legacy
// product remains.
void expect_result(const V1MigrationResult& r, bool success, V1MigrationIssue issue,
                   const std::string& message, bool incomplete) {
    EXPECT_EQ(r.success, success);
    EXPECT_EQ(r.issue, issue);
    EXPECT_EQ(r.message, message);
    EXPECT_EQ(r.uninstall_incomplete, incomplete);
}

TEST_F(FlowTest, ServerShareFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // Each case gets one stage further than the one before it, from no host file up to a slug the
    // service knows with a client number it refuses. A message can therefore only come from its
    // own stage.
    const std::vector<Case> cases = {
        {"no host ini", [] {}, "Serveur Trevani non détecté."},
        {"no share", [this] { host_names_server(); }, "Partage serveur Velorin2 introuvable."},
        {"share without file",
         [this] {
             host_names_server();
             fs::create_directories(share);
         },
         "Fichier de configuration serveur introuvable."},
        {"file not ini",
         [this] {
             host_names_server();
             share_file("distributor_slug = x\n");
         },
         "Fichier de configuration serveur invalide."},
        {"no slug",
         [this] {
             host_names_server();
             share_file("[Velorin]\nclient_number = C1001\n");
         },
         "Distributeur absent dans la configuration serveur."},
        {"bad client",
         [this] {
             host_names_server();
             share_file("[Velorin]\ndistributor_slug = marivane\nclient_number = C-1\n");
         },
         "Code client absent ou invalide sur le serveur."},
        {"unknown slug",
         [this] {
             host_names_server();
             share_file("[Velorin]\ndistributor_slug = inconnu\nclient_number = C1001\n");
         },
         "Distributeur « inconnu » introuvable sur l'API."},
        {"bootstrap refused",
         [this] {
             host_names_server();
             share_file(
                 "[Velorin]\ndistributor_slug = marivane-informatique\nclient_number = C7777\n");
         },
         "Code client inconnu pour cette organisation."},
    };
    for (const auto& c : cases) {
        // Clears both directories so that files from an earlier case cannot carry a later one past
        // the stage it tests.
        fs::remove_all(tmp / "TREVANI");
        fs::remove_all(tmp / "shares");
        c.arrange();
        const auto r = share_flow();
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
    // Checked once after all the cases: none of the failures, not even the refused bootstrap,
    // leaves the workstation configured.
    EXPECT_FALSE(config->is_configured());
}

TEST_F(FlowTest, ServerShareWithAnUnreachableService) {
    host_names_server();
    share_file("[Velorin]\ndistributor_slug = marivane-informatique\nclient_number = C1001\n");
    // Nothing is expected to listen on port 1, so the lookup fails at once. The user sees the same
    // message as for an unknown slug.
    use_service("http://127.0.0.1:1/api");
    EXPECT_EQ(share_flow().message,
              "Distributeur « marivane-informatique » introuvable sur l'API.");
}

TEST_F(FlowTest, ServerShareTooSlowOrFailing) {
    host_names_server();
    // Would answer true after 2 seconds, but the limit below is 0.5, so the flow gives up first
    // and the late answer does not count.
    set_dir_test_for_tests([](const fs::path&) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return true;
    });
    options.share_check_timeout_sec = 0.5;
    EXPECT_EQ(share_flow().message, "Partage serveur trop lent ou indisponible.");
    EXPECT_TRUE(log.has("[WARNING] Timeout accès partage (0.5s) : \\\\SRV01\\_install"));

    // An exception in the check is caught by the flow and gets its own message, distinct from the
    // timeout, although the short limit still applies.
    set_dir_test_for_tests([](const fs::path&) -> bool { throw std::runtime_error("io"); });
    EXPECT_EQ(share_flow().message, "Partage serveur inaccessible.");
    EXPECT_TRUE(log.has("[WARNING] Accès partage en erreur : \\\\SRV01\\_install"));
}

TEST_F(FlowTest, ServerShareConfiguresTheWorkstation) {
    host_names_server();
    // Untidy on purpose: the slug is matched without regard to case and stored as the service
    // spells it, and "c 1001" becomes C1001.
    share_file("[Velorin]\ndistributor_slug = MARIVANE-Informatique\nclient_number = c 1001\n");
    const auto r = share_flow();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.client_number, "C1001");
    EXPECT_EQ(r.distributor_name, "Marivane Informatique");
    EXPECT_EQ(steps, (Steps{{"Lecture du fichier Trevani…", 12},
                            {"Vérification du partage _install…", 35},
                            {"Lecture de la configuration sur le serveur…", 55},
                            {"Application de la configuration…", 80},
                            {"Finalisation…", 100}}));
    EXPECT_TRUE(config->is_configured());
    EXPECT_EQ(config->value(settings::DISTRIBUTOR), "marivane-informatique");
    EXPECT_EQ(config->value(settings::CLIENT_NUMBER), "C1001");
    EXPECT_EQ(key(settings::ALLOW_UNCONFIGURED), "false");
    EXPECT_EQ(key(settings::RUN_AT_STARTUP), "true");
    // The bootstrap publishes the share's file again, in the program's own format.
    EXPECT_EQ(test::read_file(share / "Velorin2.ini"),
              "[Velorin]\r\ndistributor_slug = marivane-informatique\r\nclient_number = C1001\r\n"
              "distributor_name = Marivane Informatique\r\n\r\n");
    EXPECT_TRUE(log.has("[serveur 80%] Application de la configuration…"));
    EXPECT_TRUE(log.has("Configuration automatique depuis le serveur terminée."));
}

TEST_F(FlowTest, MigratedWithTheLegacyCode) {
    // In lower case, to show that a legacy code is normalised before it is sent and stored.
    legacy_install("c1001");
    const auto r = migrate();
    expect_result(r, true, V1MigrationIssue::None, "", false);
    EXPECT_EQ(r.client_number, "C1001");
    EXPECT_EQ(r.distributor_name, "Marivane Informatique");
    EXPECT_EQ(config->value(settings::DISTRIBUTOR), "marivane-informatique");
    EXPECT_EQ(config->value(settings::CLIENT_NUMBER), "C1001");
    EXPECT_EQ(key(settings::ALLOW_UNCONFIGURED), "false");
    EXPECT_EQ(key(settings::RUN_AT_STARTUP), "true");
    EXPECT_EQ(key(settings::V1_MIGRATION_MANUAL_FALLBACK), "false");
    EXPECT_FALSE(fs::exists(legacy_dir));
    // The order matters: settings are transferred at 42% and the legacy product is only closed and
    // removed from 58% on, so a failed transfer leaves it in place.
    EXPECT_EQ(steps, (Steps{{"Recherche de l'ancienne installation…", 8},
                            {"Lecture de la configuration…", 22},
                            {"Transfert des paramètres…", 42},
                            {"Fermeture de l'ancienne version…", 58},
                            {"Suppression du démarrage automatique…", 68},
                            {"Désinstallation de Velorin 1…", 82},
                            {"Finalisation…", 100}}));
    EXPECT_TRUE(log.has("[42%] Transfert des paramètres…"));
    EXPECT_TRUE(log.has("Migration V1 → V2 terminée avec succès."));
}

// This workstation cannot keep a configuration: the legacy product, which still works, stays.
TEST_F(FlowTest, UnsavedConfigurationFailsTheMigrationAndKeepsTheLegacyProduct) {
    legacy_install("C1001");
    // Done after SetUp has opened the configuration, so it is the saving that fails and not the
    // opening.
    test::make_config_unwritable(tmp / "Velorin2");
    const auto r = migrate();
    expect_result(r, false, V1MigrationIssue::Configure,
                  "Configuration non enregistrée sur ce poste (dossier protégé ou disque plein).",
                  false);
    // The values that could not be saved must not count in memory either, or the program would
    // seem configured until its next start.
    EXPECT_FALSE(config->is_configured());
    EXPECT_TRUE(fs::exists(legacy_dir));
}

TEST_F(FlowTest, MigratedButTheLegacyInstallationStays) {
    legacy_install("C1001");
    // Replaces the removal with one that reports leftovers. The migration still succeeds, and only
    // the incomplete flag tells the caller.
    options.remove_v1 = [](const std::optional<fs::path>&) { return false; };
    expect_result(migrate(), true, V1MigrationIssue::None, "", true);
}

TEST_F(FlowTest, ValidCodeButNoDistributorOrRefusedBootstrap) {
    legacy_install("C1001");
    // The code is valid but the distributor cannot be looked up, so the failure is about
    // configuring and not about the client code.
    use_service("http://127.0.0.1:1/api");
    expect_result(migrate(), false, V1MigrationIssue::Configure,
                  "Distributeur Marivane introuvable sur le serveur API.", false);
    EXPECT_TRUE(fs::exists(legacy_dir / "Velorin.exe"));

    use_service(standin().base_url());
    // The service answers again, but it does not know this number. The refusal comes before any
    // removal, so the executable must still be there.
    touch(legacy_dir / "config.ini", "[Settings]\nCodeClient = C7777\n");
    expect_result(migrate(), false, V1MigrationIssue::Configure,
                  "Code client inconnu pour cette organisation.", false);
    EXPECT_TRUE(fs::exists(legacy_dir / "Velorin.exe"));
    EXPECT_FALSE(config->is_configured());
}

TEST_F(FlowTest, UnreadableCodeWithoutServer) {
    legacy_install(std::nullopt);
    expect_result(migrate(), false, V1MigrationIssue::ClientCode,
                  "Code client introuvable dans config.ini.", false);
    EXPECT_TRUE(fs::exists(legacy_dir));

    // A share without its file: the reading's message is kept, not the share's.
    host_names_server();
    fs::create_directories(share);
    expect_result(migrate(), false, V1MigrationIssue::ClientCode,
                  "Code client introuvable dans config.ini.", false);

    // The reader needs 3 seconds against a limit of 1. It would return a valid code, so the
    // failure shows that a late result is dropped.
    options.v1_read_timeout_sec = 1;
    options.v1_reader = [](const std::optional<V1InstallInfo>&) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return V1ReadResult(std::string("C1001"));
    };
    expect_result(migrate(), false, V1MigrationIssue::ClientCode,
                  "Délai dépassé lors de la lecture de l'ancienne configuration.", false);

    // An error with an empty text: the flow puts its general message in place of a blank one.
    options.v1_reader = [](const std::optional<V1InstallInfo>&) {
        return V1ReadResult(Error{ErrorKind::Failed, ""});
    };
    expect_result(migrate(), false, V1MigrationIssue::ClientCode, "Code client introuvable.",
                  false);
    EXPECT_TRUE(fs::exists(legacy_dir));
}

// Legacy files that belong to another account give no code: the share is tried first, and
// without it the flow ends as for a code it cannot read, saying why.
TEST_F(FlowTest, UntrustedLegacyValuesTakeTheRoadOfAnUnreadableCode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give files away";
    legacy_install(std::string("C6666"));
    // Both the directory and the file change owner, and detection then raises the untrusted_values
    // flag.
    for (const fs::path& p : {legacy_dir, legacy_dir / "config.ini"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    // Real detection is used here because info() would not carry that flag.
    const std::optional<V1InstallInfo> found = detect_v1_installation();
    ASSERT_TRUE(found && found->untrusted_values);
    const auto run = [&] {
        return migrate_v1_to_v2(*config, *api, *sync, "2.1.8", found, recorder(), options);
    };
    // C6666 is readable in the file but must not be used. With no server to ask, the flow ends
    // with the notice.
    expect_result(run(), false, V1MigrationIssue::ClientCode, V1_UNTRUSTED_NOTICE, false);
    EXPECT_FALSE(config->is_configured());

    host_names_server();
    share_file("[Velorin]\ndistributor_slug = marivane-informatique\nclient_number = C2002\n");
    const V1MigrationResult r = run();
    EXPECT_TRUE(r.success) << r.message;
    // The number comes from the share, not the C6666 of the legacy file.
    EXPECT_EQ(r.client_number, "C2002");
    EXPECT_EQ(config->value(settings::CLIENT_NUMBER), "C2002");
}

TEST_F(FlowTest, ServerInsteadOfCode) {
    legacy_install(std::nullopt);
    host_names_server();
    share_file("[Velorin]\ndistributor_slug = marivane-informatique\nclient_number = C2002\n");
    const auto r = migrate();
    expect_result(r, true, V1MigrationIssue::None, "", false);
    EXPECT_EQ(r.client_number, "C2002");
    EXPECT_EQ(config->value(settings::CLIENT_NUMBER), "C2002");
    EXPECT_FALSE(fs::exists(legacy_dir));
    // The sub-flow's percentages are squeezed between 18 and 73, that is 18 + 0.55 × p. Its 12
    // becomes 24.6, shown as 25, its 35 becomes 37.25, shown as 37, and its 100 becomes 73.
    EXPECT_EQ(steps, (Steps{{"Recherche de l'ancienne installation…", 8},
                            {"Tentative de configuration depuis le serveur…", 18},
                            {"Lecture du fichier Trevani…", 25},
                            {"Vérification du partage _install…", 37},
                            {"Lecture de la configuration sur le serveur…", 48},
                            {"Application de la configuration…", 62},
                            {"Finalisation…", 73},
                            {"Désinstallation de Velorin 1…", 88},
                            {"Finalisation…", 100}}));
    // Each sub-step is logged by both flows, the sub-flow first.
    const std::string text = log.text();
    const auto inner = text.find("[serveur 12%] Lecture du fichier Trevani…");
    const auto outer = text.find("[25%] Lecture du fichier Trevani…");
    ASSERT_NE(inner, std::string::npos);
    ASSERT_NE(outer, std::string::npos);
    EXPECT_LT(inner, outer);
    EXPECT_TRUE(log.has("Migration : configuration serveur (lecture V1 impossible ou expirée)."));
}

TEST_F(FlowTest, NeverConfiguredInstallationWithoutServer) {
    // A bare "C" is read correctly but means the product was never set up. It is removed and
    // counts as a success, and the fallback setting records that the user must configure by hand.
    legacy_install("C");
    const auto r = migrate();
    expect_result(r, true, V1MigrationIssue::UnusedInstall, "", false);
    EXPECT_EQ(key(settings::V1_MIGRATION_MANUAL_FALLBACK), "true");
    EXPECT_FALSE(config->is_configured());
    EXPECT_FALSE(fs::exists(legacy_dir));
    EXPECT_EQ(
        steps,
        (Steps{{"Recherche de l'ancienne installation…", 8},
               {"Installation non utilisée détectée (code « C »). Nettoyage de Velorin 1…", 22},
               {"Fermeture de l'ancienne version…", 38},
               {"Suppression du démarrage automatique et désinstallation…", 52},
               {"Finalisation…", 100}}));
    EXPECT_TRUE(log.has("Code client « C » : V1 retirée, configuration manuelle requise."));

    // The server is named but its configuration fails: same outcome.
    legacy_install("C");
    host_names_server();
    // The first run deleted the directory, so it was created again above. This time removal
    // reports leftovers, which must show in the result while the issue stays the same.
    options.remove_v1 = [](const std::optional<fs::path>&) { return false; };
    expect_result(migrate(), true, V1MigrationIssue::UnusedInstall, "", true);
}

TEST_F(FlowTest, NeverConfiguredInstallationWithServer) {
    legacy_install("C");
    host_names_server();
    share_file("[Velorin]\ndistributor_slug = marivane-informatique\nclient_number = C1001\n");
    bool removed_before_server = false;
    // Notes whether the configuration was still empty when removal began, then does the real
    // removal. For a bare "C" the legacy product goes first and the server is asked afterwards,
    // the reverse of the normal order.
    options.remove_v1 = [&](const std::optional<fs::path>& dir) {
        removed_before_server = !config->is_configured();
        EXPECT_EQ(dir, legacy_dir);
        return remove_velorin_v1_installation(dir);
    };
    const auto r = migrate();
    expect_result(r, true, V1MigrationIssue::None, "", false);
    EXPECT_TRUE(removed_before_server);
    EXPECT_TRUE(config->is_configured());
    // The server supplied a configuration, so the manual fallback must not remain set.
    EXPECT_EQ(key(settings::V1_MIGRATION_MANUAL_FALLBACK), "false");
    EXPECT_EQ(key(settings::ALLOW_UNCONFIGURED), "false");
    EXPECT_EQ(key(settings::RUN_AT_STARTUP), "true");
    EXPECT_FALSE(fs::exists(legacy_dir));
    // Fatal, because the lines below index the list. Here the sub-flow is squeezed between 68 and
    // 96: its 12 becomes 68 + 0.28 × 12 = 71.36, shown as 71, and its 100 becomes 96. The two last
    // steps share a label, one from each flow.
    ASSERT_GE(steps.size(), 7u);
    EXPECT_EQ(steps[4],
              (std::pair<std::string, int>{"Recherche d'une configuration sur le serveur…", 68}));
    EXPECT_EQ(steps[5], (std::pair<std::string, int>{"Lecture du fichier Trevani…", 71}));
    EXPECT_EQ(steps[steps.size() - 2], (std::pair<std::string, int>{"Finalisation…", 96}));
    EXPECT_EQ(steps.back(), (std::pair<std::string, int>{"Finalisation…", 100}));
    EXPECT_TRUE(log.has("Code client « C » : configuration appliquée depuis le partage serveur."));
}

// A half goes to the even side: 12.5 gives 12 but 13.5 gives 14. Rounding halves up would turn
// 12.5 into 13.
TEST(FlowRounding, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(round_percent(24.6), 25);
    EXPECT_EQ(round_percent(37.25), 37);
    EXPECT_EQ(round_percent(12.5), 12);
    EXPECT_EQ(round_percent(13.5), 14);
    EXPECT_EQ(round_percent(100), 100);
}

}  // namespace

TEST_F(FlowTest, RemovalMarkIsSavedBeforeTheConfigurationSwitches) {
    legacy_install("C1001");
    // What a second reader of the files (the next start after a kill) sees at the moment the
    // removal begins.
    std::optional<Json> seen_at_removal;
    // Reads the files through a new ConfigManager, since the one in memory could hold values not
    // yet saved.
    options.remove_v1 = [&](const std::optional<fs::path>&) {
        ConfigManager reread(tmp / "Velorin2");
        seen_at_removal = Json{{"configured", reread.is_configured()},
                               {"pending", reread.value(settings::V1_REMOVAL_PENDING)}};
        return false;  // finished, with something left for the user
    };
    expect_result(migrate(), true, V1MigrationIssue::None, "", true);
    ASSERT_TRUE(seen_at_removal);
    // Both must be on disk before anything is deleted. If the program stopped here, the next start
    // would find itself configured and know that a removal is unfinished.
    EXPECT_EQ(*seen_at_removal, (Json{{"configured", true}, {"pending", true}}));
    // Finished with leftovers: the user is told once, never asked again at each start.
    EXPECT_FALSE(ConfigManager(tmp / "Velorin2").value(settings::V1_REMOVAL_PENDING));

    // Interrupted (the mark as a kill leaves it): the next normal start tries once more, then
    // lets it be whatever is left.
    config->set(settings::V1_REMOVAL_PENDING, true);
    // Puts the mark back on disk, as an interrupted run would have left it.
    ASSERT_TRUE(config->save());
    int runs = 0;
    options.remove_v1 = [&](const std::optional<fs::path>&) {
        ++runs;
        return false;
    };
    // False means the removal ran and left something. The mark is cleared all the same, so the
    // second call finds no work, returns true and leaves runs at 1.
    EXPECT_FALSE(resume_pending_v1_removal(*config, options));
    EXPECT_FALSE(ConfigManager(tmp / "Velorin2").value(settings::V1_REMOVAL_PENDING));
    EXPECT_TRUE(resume_pending_v1_removal(*config, options));
    EXPECT_EQ(runs, 1) << "nothing to do once the mark is gone";
    EXPECT_TRUE(log.has("Reprise de la désinstallation de Velorin 1 interrompue."));
}

// A share slug is matched exactly first; a part of a slug is enough only when a single
// distributor holds it (slug "a" must not pick any of them).
TEST_F(FlowTest, ShareSlugMatchesExactlyOrOneDistributorThatContainsIt) {
    host_names_server();
    // Each of these is part of more than one distributor's slug, or of none, so no single match
    // exists and the flow refuses instead of picking one.
    for (const char* slug : {"e", "n", "-"}) {
        share_file(std::string("[Velorin]\ndistributor_slug = ") + slug +
                   "\nclient_number = C1001\n");
        EXPECT_EQ(share_flow().message,
                  std::string("Distributeur « ") + slug + " » introuvable sur l'API.");
    }
    EXPECT_FALSE(config->is_configured());
    const std::pair<const char*, const char*> found[] = {
        {"marivane", "Marivane Informatique"},
        {"informatique", "Marivane Informatique"},
        {"rivane-inf", "Marivane Informatique"},
    };
    for (const auto& [slug, name] : found) {
        // Written again on each pass, because a successful run replaces the share's file with the
        // full slug and the next partial one would not be tested.
        share_file(std::string("[Velorin]\ndistributor_slug = ") + slug +
                   "\nclient_number = C1001\n");
        const auto r = share_flow();
        EXPECT_TRUE(r.success) << slug << ": " << r.message;
        EXPECT_EQ(r.distributor_name, name) << slug;
    }
}

// Only a host name or an IPv4 address leads to a share.
TEST_F(FlowTest, ServerNamesThatCouldLeadElsewhereAreRefused) {
    // The flag tells whether the name is accepted. An underscore and a dotted domain are allowed;
    // a user part, a port, a path, a wildcard, a leading dash and an address with a number above
    // 255 are not.
    const std::vector<std::pair<std::string, bool>> names = {
        {"SRV01", true},  {"srv-01.cabinet.local", true}, {"192.168.1.10", true},
        {"SRV_01", true}, {"user@SRV01", false},          {"SRV01:445", false},
        {"*", false},     {"SRV01\\c$", false},           {"SRV01/x", false},
        {"..", false},    {"999.1.1.1", false},           {"-SRV", false},
    };
    for (const auto& [name, accepted] : names) {
        touch(tmp / "TREVANI" / "trevani.ini", "OrdinateurServeur=POSTE3," + name + "\n");
        // Only the reading of the name is tested, so no share is needed. A refused name gives no
        // value at all.
        const auto host = read_trevani_ini();
        EXPECT_EQ(host.has_value(), accepted) << name;
    }
}

TEST_F(FlowTest, RemovalMarkClearedWhenTheLegacyProductStays) {
    // A refused bootstrap: nothing switched, the legacy product stays on purpose.
    legacy_install("C7777");
    expect_result(migrate(), false, V1MigrationIssue::Configure,
                  "Code client inconnu pour cette organisation.", false);
    // "false" rather than "null" shows that the key is stored and switched off, so the next start
    // will not remove a product that was meant to stay.
    EXPECT_EQ(key(settings::V1_REMOVAL_PENDING), "false");
    // A complete migration leaves no mark either.
    touch(legacy_dir / "config.ini", "[Settings]\nCodeClient = C1001\n");
    expect_result(migrate(), true, V1MigrationIssue::None, "", false);
    // Read back from disk, because it is the saved mark that the next start acts on.
    EXPECT_FALSE(ConfigManager(tmp / "Velorin2").value(settings::V1_REMOVAL_PENDING));
}
