// labels: threads
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/private_download.h"
#include "service/updater.h"
#include "support/log_capture.h"
#include "support/settle.h"
#include "support/signing_key.h"
#include "support/standin_suite.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using test::base64;
using test::SigningKey;

// One call of the fixture's launcher, copied by value so that a test can check it after the
// Updater that made the call has returned.
struct Launch {
    fs::path program;
    std::vector<std::string> args;
    fs::path workdir;
};

class UpdaterTest : public test::StandInSuite {
  protected:
    std::string version_url() const { return standin().base_url() + "/version"; }

    // Takes the public key as a parameter and turns the built-in one off, so each test decides
    // which signatures its updater can accept.
    Updater::Options options(const std::string& public_key) {
        Updater::Options o;
        o.evaluate_timeout_s = 5;
        o.download_timeout_s = 10;
        o.signature_timeout_s = 5;
        o.download_dir = tmp_.path();
        o.public_key = public_key;
        o.use_builtin_public_key = false;
        // The launcher captures the fixture by pointer. The updaters are locals of the test
        // bodies, so they are gone before the members they write to.
        o.launcher = [this](const fs::path& p, const std::vector<std::string>& a,
                            const fs::path& w) {
            // Needed when several threads install at once. The tests read launches_ without the
            // lock, but only after the calls have returned or the threads are joined.
            std::lock_guard lock(mutex_);
            launches_.push_back({p, a, w});
            // The launch is recorded first, so a refused start is in launches_ as well. A
            // non-empty launch_error_ becomes a Failed error with that same text.
            return launch_error_.empty() ? Status(Done{})
                                         : Status(Error{ErrorKind::Failed, launch_error_});
        };
        return o;
    }

    // Publishes a file on the stand-in; returns its address.
    std::string publish(const std::string& name, const std::string& bytes) {
        // Base64 lets any byte travel inside the JSON request. Tests publish setup.exe.sig again
        // under the same name and count on the latest content being served.
        Json answer =
            standin().control("download", {{"name", name}, {"content_base64", base64(bytes)}});
        // If the answer has no "url" field this gives an empty string instead of throwing, and the
        // test then fails later, at the download.
        return answer.value("url", std::string());
    }

    // Sets the answer before asking for it and builds a new Updater each time, so nothing one
    // answer leaves behind can influence the next.
    UpdateEvaluateResult evaluate_answer(const Json& answer, const std::string& running = "2.1.8") {
        standin().set_version_manifest(answer);
        Updater updater(running, version_url(), options(key_.public_base64()));
        return updater.evaluate();
    }

    // The download folder of every updater made with options(), hence also the place where tests
    // look for the installer and the working folder a launch must use.
    test::TempDir tmp_;
    std::mutex mutex_;
    std::vector<Launch> launches_;
    // Set by a test before it installs; the launcher reads it on each call.
    std::string launch_error_;
    // The private half signs the published installers and the public half goes into options(), so
    // a signature made with any other SigningKey has to be refused.
    SigningKey key_;
};

}  // namespace

TEST(UpdaterManifest, ReleaseDescriptionIsFoundInEveryShape) {
    // Both texts have spaces to trim, while "notes" is a number in an unknown field: it must come
    // through with its type unchanged.
    const Json flat = {{"version", " 2.2.0 "}, {"download_url", " https://x/s.exe "}, {"notes", 1}};
    auto m = Updater::normalise_manifest(flat);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["version"], "2.2.0");
    EXPECT_EQ((*m)["download_url"], "https://x/s.exe");
    EXPECT_EQ((*m)["notes"], 1);

    // Under "data" and "release" the inner record is kept whole, so "notes" survives. The
    // "production" record below is treated differently.
    for (const char* key : {"data", "release"}) {
        auto inner = Updater::normalise_manifest({{"success", true}, {key, flat}});
        ASSERT_TRUE(inner) << key;
        EXPECT_EQ((*inner)["version"], "2.2.0") << key;
        EXPECT_EQ((*inner)["notes"], 1) << key;
    }

    // "production" is rebuilt field by field: "extra" disappears, absent fields get a default, and
    // the channel is taken from the outer object.
    auto prod = Updater::normalise_manifest(
        {{"channel", "stable"},
         {"production", {{"version", "2.3.0"}, {"download_url", "u"}, {"extra", "dropped"}}}});
    ASSERT_TRUE(prod);
    // ordered_json compares objects with their insertion order, so this fixes the order of the six
    // fields as well as their values.
    EXPECT_EQ(*prod, (Json{{"version", "2.3.0"},
                           {"download_url", "u"},
                           {"changelog", ""},
                           {"mandatory", false},
                           {"released_at", ""},
                           {"channel", "stable"}}));

    // An empty version at the top does not hide a usable one below; a null link becomes "".
    auto nested = Updater::normalise_manifest(
        {{"version", " "}, {"data", {{"version", "v2.4"}, {"download_url", nullptr}}}});
    ASSERT_TRUE(nested);
    EXPECT_EQ((*nested)["version"], "v2.4");
    EXPECT_EQ((*nested)["download_url"], "");

    // None of these holds a usable version: a list even around a good record, "data" that is a
    // text and not an object, an empty version, a null version, and an empty object.
    for (const Json& none : {Json::array({flat}), Json{{"data", "2.2.0"}}, Json{{"version", ""}},
                             Json{{"release", {{"version", nullptr}}}}, Json::object()})
        EXPECT_FALSE(Updater::normalise_manifest(none)) << none;
}

TEST(UpdaterManifest, InstallerFileNameIsSanitised) {
    // The name is joined to the download folder, so it must stay a single path component. A run of
    // refused characters becomes one "_": in "2.2 / ../..\x" the " / " gives one "_", each later
    // slash or backslash another, and the dots stay, which makes "2.2_.._.._x". An absent or empty
    // version gives "latest", and a leading "v" is kept, hence "vv".
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"version", "2.2.0"}}, "Velorin2_Setup_v2.2.0.exe"},
        {{{"version", " v2.2.0-beta.1 "}}, "Velorin2_Setup_vv2.2.0-beta.1.exe"},
        {{{"version", "2.2 / ../..\\x"}}, "Velorin2_Setup_v2.2_.._.._x.exe"},
        {Json::object(), "Velorin2_Setup_vlatest.exe"},
        {{{"version", "///"}}, "Velorin2_Setup_v_.exe"},
        {{{"version", ""}}, "Velorin2_Setup_vlatest.exe"},
    };
    for (const auto& [manifest, name] : cases)
        EXPECT_EQ(Updater::installer_file_name(manifest), name) << manifest;
}

TEST_F(UpdaterTest, EvaluationTable) {
    // Expected for a newer version with no link and for one whose link is only spaces: both count
    // as missing.
    const std::string long_msg =
        "La version 2.2.0 est publiée, mais le serveur n’expose pas de lien de téléchargement "
        "(download_url vide). Complétez-le dans l’admin (Releases) ou dans version.json sur le "
        "serveur.";
    // message_start is only the beginning of the expected message, so a detail that follows an
    // opening parenthesis is left free.
    struct Case {
        Json answer;
        UpdateStatus status;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {{{"version", "2.1.8"}, {"download_url", "u"}}, UpdateStatus::Current, ""},
        {{{"version", "2.1.7"}, {"download_url", "u"}}, UpdateStatus::Current, ""},
        {{{"version", "2.1.8rc1"}, {"download_url", "u"}}, UpdateStatus::Current, ""},
        {{{"version", "2.1.8.0"}, {"download_url", "u"}}, UpdateStatus::Current, ""},
        {{{"version", "2.2.0-beta.1"}, {"download_url", "u"}}, UpdateStatus::Update, ""},
        {{{"data", {{"version", "2.1.9"}, {"download_url", "u"}}}}, UpdateStatus::Update, ""},
        {{{"release", {{"version", "2.1.9"}, {"download_url", "u"}}}}, UpdateStatus::Update, ""},
        {{{"production", {{"version", "2.1.9"}, {"download_url", "u"}}}}, UpdateStatus::Update, ""},
        {{{"version", "latest"}, {"download_url", "u"}},
         UpdateStatus::Error,
         "Format de version invalide ("},
        {{{"version", "2.x"}}, UpdateStatus::Error, "Format de version invalide ("},
        {{{"name", "Velorin2"}},
         UpdateStatus::Error,
         "Réponse serveur : aucune clé « version » exploitable."},
        {{{"version", "2.2.0"}}, UpdateStatus::Error, long_msg},
        {{{"version", "2.2.0"}, {"download_url", "  "}}, UpdateStatus::Error, long_msg},
    };
    for (const auto& c : cases) {
        UpdateEvaluateResult r = evaluate_answer(c.answer);
        EXPECT_EQ(r.status, c.status) << c.answer;
        // rfind() with position 0 can only match at the start, so this means "begins with". An
        // empty message_start matches any text.
        EXPECT_EQ(r.message.rfind(c.message_start, 0), 0u) << c.answer << " -> " << r.message;
        // A manifest is handed out for an update and in no other case, so callers may only
        // dereference it after checking the status.
        EXPECT_EQ(r.manifest.has_value(), c.status == UpdateStatus::Update) << c.answer;
        // The prefix test above cannot fail for an empty prefix, so the empty message of Current
        // needs its own comparison.
        if (c.status == UpdateStatus::Current) {
            EXPECT_EQ(r.message, "");
        }
    }
}

TEST_F(UpdaterTest, PublishedVersionKeepsItsLetterV) {
    // The letter is ignored when versions are compared but kept in the manifest; only the spaces
    // go. An installer named from this manifest therefore starts its version with "vv".
    UpdateEvaluateResult r = evaluate_answer({{"version", " v2.2.0 "}, {"download_url", "u"}});
    ASSERT_EQ(r.status, UpdateStatus::Update);
    EXPECT_EQ((*r.manifest)["version"], "v2.2.0");
    EXPECT_EQ(evaluate_answer({{"version", "v2.1.8"}, {"download_url", "u"}}).status,
              UpdateStatus::Current);
    // check() gives the manifest only for an update.
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    // The same updater is asked twice with different manifests, so the second result also shows
    // that the first answer is not reused.
    standin().set_version_manifest({{"version", "2.2.0"}, {"download_url", "u"}});
    EXPECT_TRUE(updater.check());
    standin().set_version_manifest({{"version", "2.1.0"}, {"download_url", "u"}});
    EXPECT_FALSE(updater.check());
}

TEST_F(UpdaterTest, ServiceFailuresBecomeFrenchMessages) {
    // One updater goes through all the failures in turn, so a failed evaluation must not stop the
    // next one from asking the server again.
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    standin().set_failure("/version", "500");
    EXPECT_EQ(updater.evaluate().message, "Serveur de version : HTTP 500");
    standin().set_failure("/version", "404");
    EXPECT_EQ(updater.evaluate().message, "Serveur de version : HTTP 404");
    standin().set_failure("/version", "invalid_json");
    EXPECT_EQ(updater.evaluate().message, "Réponse serveur : JSON invalide.");

    test::TempDir dir;
    // Nothing is expected to listen on this loopback port, so the connection fails without needing
    // any network outside this machine.
    Updater offline("2.1.8", "http://127.0.0.1:9/api/version", options(key_.public_base64()));
    UpdateEvaluateResult r = offline.evaluate();
    EXPECT_EQ(r.status, UpdateStatus::Error);
    EXPECT_EQ(r.message.rfind("Réseau : impossible de joindre le serveur de mise à jour (", 0), 0u)
        << r.message;
    // A URL given to evaluate wins over the stored one.
    standin().reset();
    // This comes after reset(), since the invalid JSON failure set above would otherwise still be
    // the answer. No link is given: one is only required when the version is newer.
    standin().set_version_manifest({{"version", "2.1.8"}});
    // The updater's own address still cannot be reached, so Current can only come from the address
    // passed here. The spaces around it must be trimmed.
    EXPECT_EQ(offline.evaluate(" " + version_url() + " ").status, UpdateStatus::Current);
}

TEST_F(UpdaterTest, SmallPageIsRejectedAndDeleted) {
    // 1000 bytes is far below the 65536 the updater requires, so the size refuses this file before
    // any signature matters.
    std::string url = publish("small.exe", std::string(1000, '<'));
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    const Status small =
        updater.download_and_install({{"version", "2.2.0"}, {"download_url", url}});
    EXPECT_FALSE(small);
    EXPECT_EQ(small.error_text(),
              "Fichier téléchargé trop petit (lien invalide ou page d’erreur).");
    EXPECT_FALSE(fs::exists(tmp_ / "Velorin2_Setup_v2.2.0.exe"));
    EXPECT_TRUE(launches_.empty());

    // Here the server itself answers 404, and the code is passed on in the message instead of the
    // error body being judged by its size.
    const Status missing = updater.download_and_install(
        {{"version", "2.2.0"}, {"download_url", standin().root_url() + "/downloads/none.exe"}});
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error_text(), "Téléchargement : HTTP 404");
    // A link made only of spaces is treated like no link, and is reported as absent rather than as
    // a failed download.
    const Status no_link =
        updater.download_and_install({{"version", "2.2.0"}, {"download_url", " "}});
    EXPECT_FALSE(no_link);
    EXPECT_EQ(no_link.error_text(), "Lien de téléchargement absent.");
    EXPECT_TRUE(launches_.empty());
}

TEST_F(UpdaterTest, SignedInstallerIsLaunchedSilentlyInTheTempFolder) {
    const std::string installer(65536, 'M');  // exactly the floor passes
    std::string url = publish("setup.exe", installer);
    // The signature lives at the installer's address with ".sig" added and covers the version as
    // well as the bytes. It says "2.2.0" while the manifest says "v2.2.0"; the two must count as
    // the same version.
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    const Status installed =
        updater.download_and_install({{"version", "v2.2.0"}, {"download_url", url}});
    ASSERT_TRUE(installed) << installed.error_text();
    ASSERT_EQ(launches_.size(), 1u);
    // One "v" belongs to the fixed part of the file name and the other to the announced version.
    EXPECT_EQ(launches_[0].program, tmp_ / "Velorin2_Setup_vv2.2.0.exe");
    EXPECT_EQ(launches_[0].workdir, tmp_.path());
    // The whole list is compared, so a missing, additional or reordered switch fails the test.
    EXPECT_EQ(launches_[0].args,
              (std::vector<std::string>{"/SP-", "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                        "/CLOSEAPPLICATIONS", "/FORCECLOSEAPPLICATIONS",
                                        "/RESTARTAPPLICATIONS"}));
    // After a successful launch the file must still be there, byte for byte, since the started
    // installer runs from it. Only refusals delete it.
    EXPECT_EQ(test::read_file(launches_[0].program), installer);
}

TEST_F(UpdaterTest, UnverifiedInstallerIsDeletedAndNeverStarted) {
    const std::string installer(70000, 'M');
    std::string url = publish("setup.exe", installer);
    const Json manifest = {{"version", "2.2.0"}, {"download_url", url}};
    const fs::path file = tmp_ / "Velorin2_Setup_v2.2.0.exe";
    // A second, equally valid key pair: its signature is well formed and differs only in who
    // signed.
    SigningKey other;
    // arrange() puts the case's signature on the server, and key is the public key the updater
    // checks with.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string key;
    };
    // The order matters: the first case needs setup.exe.sig not to be published yet, and each
    // later one replaces the signature left by the one before. In the last case the signature is
    // good and only the key is not, so a key that cannot be used must lead to a refusal too.
    const std::vector<Case> cases = {
        {"no signature file", [] {}, key_.public_base64()},
        {"signature by another key",
         [&] { publish("setup.exe.sig", other.installer_signature("2.2.0", installer)); },
         key_.public_base64()},
        {"signature of other bytes",
         [&] { publish("setup.exe.sig", key_.installer_signature("2.2.0", installer + "x")); },
         key_.public_base64()},
        {"garbage signature", [&] { publish("setup.exe.sig", "not a signature"); },
         key_.public_base64()},
        // The signature over the whole file alone (no version): no longer enough.
        {"bare signature of the file",
         [&] { publish("setup.exe.sig", base64(key_.sign(installer)) + "\n"); },
         key_.public_base64()},
        {"version line changed after signing",
         [&] {
             // Signs the text for 2.1.0, then overwrites those five characters with "2.2.0". The
             // version now matches the manifest, but the signature still belongs to the old text.
             std::string text = key_.installer_signature("2.1.0", installer);
             text.replace(text.find("2.1.0"), 5, "2.2.0");
             publish("setup.exe.sig", text);
         },
         key_.public_base64()},
        {"a line added to the signed part",
         [&] {
             // The line goes in front of an otherwise correct signature file, so it must fail
             // because the signed part has to match exactly, even for a field nobody asked about.
             publish("setup.exe.sig",
                     "channel=beta\n" + key_.installer_signature("2.2.0", installer));
         },
         key_.public_base64()},
        {"unusable key",
         [&] { publish("setup.exe.sig", key_.installer_signature("2.2.0", installer)); }, "AAAA"},
    };
    for (const auto& c : cases) {
        c.arrange();
        Updater updater("2.1.8", version_url(), options(c.key));
        const Status installed = updater.download_and_install(manifest);
        EXPECT_FALSE(installed) << c.name;
        // Only the common beginning is required; the reason after it may differ from case to case
        // and is printed if the check fails.
        EXPECT_EQ(installed.error_text().rfind("Installateur refusé : ", 0), 0u)
            << c.name << ": " << installed.error_text();
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
    // launches_ is not cleared between cases, so one check here covers all of them.
    EXPECT_TRUE(launches_.empty());

    // The same key over this file and this version: accepted.
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    const Status installed = updater.download_and_install(manifest);
    // This is the control for the table: with the same installer and manifest, a correct signature
    // is enough, so the refusals above come from the signature or the key.
    EXPECT_TRUE(installed) << installed.error_text();
}

// What counts is the version inside the signed text, compared with the running 2.1.8. The
// announced version comes from the server's answer, which is not signed, so it cannot make an old
// installer acceptable.
TEST_F(UpdaterTest, ASignedInstallerMustBeNewerThanWhatRunsWhateverWasAnnounced) {
    const std::string installer(70000, 'O');
    const std::string url = publish("setup.exe", installer);
    // announced goes into the manifest and signed_as into the signature file; error is the
    // complete expected message.
    struct Case {
        std::string announced;
        std::string signed_as;
        std::string error;  // empty: launched
    };
    // In the first row the signature is authentic, but 2.1.5 is below 2.1.8, so the file is
    // refused although 2.2.0 was announced. "latest" is properly signed too and fails because it
    // cannot be read as a version. "2.2.0b1" comes before 2.2.0 but after 2.1.8, which is all that
    // is asked.
    const std::vector<Case> cases = {
        // The genuine 2.1.5, announced as 2.2.0 by whoever controls the answer: older than what
        // runs.
        {"2.2.0", "2.1.5",
         "Installateur refusé : sa version 2.1.5 n’est pas plus récente que la version installée "
         "2.1.8."},
        // Announced as what it is, but not newer than what runs.
        {"2.1.8", "2.1.8",
         "Installateur refusé : sa version 2.1.8 n’est pas plus récente que la version installée "
         "2.1.8."},
        {"2.1.0", "2.1.0",
         "Installateur refusé : sa version 2.1.0 n’est pas plus récente que la version installée "
         "2.1.8."},
        {"2.2.0", "latest", "Installateur refusé : sa version est illisible."},
        // The same version written another way.
        {"v2.2", "2.2.0", ""},
        // A build number or a release label the announcement leaves out: newer all the same.
        {"2.2.0", "2.2.0.1234", ""},
        {"2.2.0", "2.2.0b1", ""},
    };
    // Created before the loop, because the line looked for at the end is written during one of its
    // rounds.
    test::LogCapture log;
    for (const auto& c : cases) {
        // Only the signature changes from row to row; the installer's bytes and address stay the
        // same.
        publish("setup.exe.sig", key_.installer_signature(c.signed_as, installer));
        Updater updater("2.1.8", version_url(), options(key_.public_base64()));
        const Status launched =
            updater.download_and_install({{"version", c.announced}, {"download_url", url}});
        EXPECT_EQ(launched.ok(), c.error.empty()) << c.announced << " / " << c.signed_as;
        EXPECT_EQ(launched.error_text(), c.error) << c.announced << " / " << c.signed_as;
        if (!launched) {
            // The file is named after the announced version, not the signed one, so the name is
            // worked out from c.announced. Accepted rows are left out because their file remains.
            EXPECT_FALSE(
                fs::exists(tmp_ / Updater::installer_file_name({{"version", c.announced}})));
        }
    }
    // The three rows with an empty error: "v2.2", "2.2.0.1234" and "2.2.0b1". The last two use the
    // same file name, so the installer left by one must not block the next.
    EXPECT_EQ(launches_.size(), 3u);
    // A signed version that differs from the announced one is not refused when it is newer than
    // the running one, but the difference must leave a trace in the log.
    EXPECT_TRUE(
        log.has("[Updater] Installateur signé en version 2.2.0.1234, version annoncée "
                "2.2.0."))
        << log.text();
}

TEST_F(UpdaterTest, AnOversizedInstallerIsCutOffAndDeleted) {
    // 1,300,000 bytes is above the limit of 1,048,576 set below. The signature published for it is
    // valid, so only the size can cause the refusal.
    const std::string installer(1'300'000, 'L');
    const std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    Updater::Options o = options(key_.public_base64());
    // A low limit keeps the test quick, and 1024 * 1024 bytes is what the message shows as "1 Mo".
    o.max_installer_bytes = 1024 * 1024;
    Updater updater("2.1.8", version_url(), std::move(o));
    const Status installed =
        updater.download_and_install({{"version", "2.2.0"}, {"download_url", url}});
    EXPECT_FALSE(installed);
    EXPECT_EQ(installed.error_text(),
              "Installateur refusé : fichier trop volumineux (plus de 1 Mo).");
    EXPECT_FALSE(fs::exists(tmp_ / "Velorin2_Setup_v2.2.0.exe"));
    // The size is judged first: a file over the limit must be dropped before its signature is even
    // requested.
    EXPECT_TRUE(standin().received("/downloads/setup.exe.sig").empty()) << "not even checked";
    EXPECT_TRUE(launches_.empty());
}

TEST_F(UpdaterTest, RefusedLaunchIsReported) {
    const std::string installer(70000, 'M');
    std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    // The download and the signature are good, so the launcher is the step that fails. Its text
    // must reach the caller unchanged, without the "Installateur refusé" prefix.
    launch_error_ = "accès refusé";
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    const Status installed =
        updater.download_and_install({{"version", "2.2.0"}, {"download_url", url}});
    EXPECT_FALSE(installed);
    EXPECT_EQ(installed.error_text(), "accès refusé");
}

TEST_F(UpdaterTest, ConcurrentChecksLaunchTheInstallerOnce) {
    const std::string installer(200000, 'M');
    std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    // All three threads share this updater. Every call must report success, although only one of
    // them may really start the installer.
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    const Json manifest = {{"version", "2.2.0"}, {"download_url", url}};
    // Atomic because the three threads add to it at the same time.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] { ok += updater.download_and_install(manifest).ok() ? 1 : 0; });
    // Joining comes before any check: it makes reading launches_ without the mutex correct, and it
    // keeps the variables captured by reference alive while the threads use them.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 3);
    EXPECT_EQ(launches_.size(), 1u);
}

TEST_F(UpdaterTest, WithoutABuiltInKeyTheVersionIsAskedButNothingIsDownloaded) {
    const std::string installer(70000, 'M');
    std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    standin().set_version_manifest({{"version", "2.2.0"}, {"download_url", url}});
    // installs_updates() must be false for an updater built this way. Asking for the version has
    // to go on working, and only the installation is turned off.
    Updater updater("2.1.8", version_url(), options(""));
    EXPECT_FALSE(updater.installs_updates());
    UpdateEvaluateResult r = updater.evaluate();
    EXPECT_EQ(r.status, UpdateStatus::Update) << r.message;
    EXPECT_EQ(standin().received("/version").size(), 1u);

    // The capture starts after evaluate(), so the text compared below holds only what the two
    // installation attempts write.
    test::LogCapture log;
    // The second round shows that the caller gets the error each time while the log line is
    // written just once.
    for (int i = 0; i < 2; ++i) {
        const Status installed = updater.download_and_install(*r.manifest);
        EXPECT_FALSE(installed);
        EXPECT_EQ(installed.error_text(),
                  std::string("Version 2.2.0 publiée. ") + Updater::UPDATES_OFF_MESSAGE);
    }
    // The complete log is compared, so a second copy of the line or any other message fails the
    // test.
    EXPECT_EQ(log.text(), std::string("[Updater] ") + Updater::UPDATES_OFF_MESSAGE + "\n")
        << "one console line per run";
    // The installer and its signature are both available on the server, so empty request lists
    // show that the updater stopped before asking for either.
    EXPECT_TRUE(standin().received("/downloads/setup.exe").empty());
    EXPECT_TRUE(standin().received("/downloads/setup.exe.sig").empty());
    EXPECT_FALSE(fs::exists(tmp_ / "Velorin2_Setup_v2.2.0.exe"));
    EXPECT_TRUE(launches_.empty());

    // The other answers stay what they are.
    standin().set_version_manifest({{"version", "2.1.8"}, {"download_url", url}});
    // No update is involved here, so neither answer may be changed by installation being turned
    // off.
    EXPECT_EQ(updater.evaluate().status, UpdateStatus::Current);
    standin().set_failure("/version", "500");
    EXPECT_EQ(updater.evaluate().message, "Serveur de version : HTTP 500");
}

TEST_F(UpdaterTest, InstallerMustComeOverHttpsOrFromThisComputer) {
    const std::string installer(70000, 'M');
    std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    // The same file published under addresses that are not loopback: refused before any request
    // (an address that could be fetched would fail differently).
    const std::string path = url.substr(url.find("/downloads/"));
    // Plain HTTP to a named host and to another machine, with the scheme in capitals, a loopback
    // address with the wrong scheme, a local file, and an address without a scheme. The loopback
    // exception therefore holds for HTTP only.
    for (const std::string& refused :
         {"http://example.invalid" + path, "HTTP://10.0.0.7" + path, "ftp://127.0.0.1" + path,
          std::string("file:///tmp/setup.exe"), "127.0.0.1" + path}) {
        Updater updater("2.1.8", version_url(), options(key_.public_base64()));
        const Status installed =
            updater.download_and_install({{"version", "2.2.0"}, {"download_url", refused}});
        EXPECT_FALSE(installed) << refused;
        EXPECT_EQ(installed.error_text(),
                  "Lien de téléchargement refusé : une adresse HTTPS est exigée.")
            << refused;
    }
    // Each manifest in the loop announces 2.2.0, so any of them would have produced this same file
    // name.
    EXPECT_FALSE(fs::exists(tmp_ / "Velorin2_Setup_v2.2.0.exe"));
    EXPECT_TRUE(launches_.empty());
    // Asks the rule directly, without any request to these hosts. The scheme must be recognised in
    // capitals as well.
    EXPECT_TRUE(Updater::download_url_allowed("https://cdn.example.fr/Setup.exe"));
    EXPECT_TRUE(Updater::download_url_allowed("HTTPS://cdn.example.fr/Setup.exe"));
    EXPECT_TRUE(Updater::download_url_allowed(url));  // plain HTTP on loopback, as the API base
}

TEST_F(UpdaterTest, SignatureAddressKeepsTheQueryInPlace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/dl/setup.exe", "https://h/dl/setup.exe.sig"},
        {"https://h/dl/setup.exe?token=a.b&x=1", "https://h/dl/setup.exe.sig?token=a.b&x=1"},
        {"https://h/dl/setup.exe#part", "https://h/dl/setup.exe.sig#part"},
        {"https://h:8443/setup.exe?a=1#f", "https://h:8443/setup.exe.sig?a=1#f"},
        // No path: the signature of the root, never a name added to the host.
        {"https://h", "https://h/.sig"},
        {"https://h:8443?t=1", "https://h:8443/.sig?t=1"},
        {"https://h#f", "https://h/.sig#f"},
    };
    for (const auto& [url, sig] : cases) EXPECT_EQ(Updater::signature_url(url), sig) << url;

    // Served for real: a signed link with a token in its query.
    const std::string installer(70000, 'Q');
    // The query goes along with both requests, so the signature is fetched from
    // setup.exe.sig?token=abc.def.
    const std::string url = publish("setup.exe", installer) + "?token=abc.def";
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    const Status installed =
        updater.download_and_install({{"version", "2.2.0"}, {"download_url", url}});
    EXPECT_TRUE(installed) << installed.error_text();
    EXPECT_EQ(launches_.size(), 1u);
}

TEST_F(UpdaterTest, InstallerFolderIsPrivateAndAPlantedLinkIsNotFollowed) {
    const std::string installer(70000, 'P');
    std::string url = publish("setup.exe", installer);
    publish("setup.exe.sig", key_.installer_signature("2.2.0", installer));
    // The folder is opened to everyone first, so the 0700 found at the end can only be the
    // updater's own doing.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0777), 0);
    // Another file of the user, which a link in the installer's place would have overwritten.
    const fs::path victim = tmp_ / "precious.txt";
    test::write_file(victim, "keep me");
    // The link has exactly the name the updater will use for version 2.2.0. Opening that name for
    // writing in the ordinary way would write into the victim file.
    fs::create_symlink(victim, tmp_ / "Velorin2_Setup_v2.2.0.exe");

    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    const Status installed =
        updater.download_and_install({{"version", "2.2.0"}, {"download_url", url}});
    ASSERT_TRUE(installed) << installed.error_text();
    EXPECT_EQ(test::read_file(victim), "keep me");
    const fs::path file = tmp_ / "Velorin2_Setup_v2.2.0.exe";
    // symlink_status() looks at the entry itself. status() would follow a link and report its
    // target, so it could not tell the two apart.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(test::read_file(file), installer);
    struct stat st {};
    ASSERT_EQ(::stat(tmp_.path().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "download folder made private";
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 0222 is the write bits of owner, group and others; none may be left.
    EXPECT_EQ(st.st_mode & 0222, 0u) << "installer read-only once written";
}

TEST_F(UpdaterTest, FileSwappedAfterTheCheckIsNotTheOneThatRuns) {
    // A real installer: a script that writes which copy ran into its working folder.
    const auto script = [](const std::string& who) {
        // The script writes to a relative path, so ran.txt appears in the working folder it was
        // started in. "exit 0" ends it before the last line, a comment of 70000 characters that
        // only brings the file above the 65536 byte minimum.
        std::string text = "#!/bin/sh\necho " + who + " > ran.txt\nexit 0\n";
        text += "#" + std::string(70000, 'x') + "\n";
        return text;
    };
    const std::string genuine = script("genuine");
    std::string url = publish("setup.exe", genuine);
    publish("setup.exe.sig", key_.installer_signature("2.2.0", genuine));
    Updater::Options o = options(key_.public_base64());
    // With no launcher given, the updater really starts the file, which is what this test needs.
    o.launcher = nullptr;  // the platform's own start of the held file
    bool swapped = false;
    // Runs once the signature has been accepted and before the start, the moment when a swap could
    // still do harm.
    o.before_launch = [&](const fs::path& file) {
        // Another process of the user swaps the checked file for its own.
        const fs::path evil = tmp_ / "evil.sh";
        test::write_file(evil, script("evil"));
        // Made executable so that a start by path would truly run it; otherwise the swap would
        // fail for the wrong reason.
        fs::permissions(evil, fs::perms::owner_all);
        std::error_code ec;
        // A rename puts a different file under the name, and a file already held open stays the
        // old one. The error code version does not throw inside the updater's call.
        fs::rename(evil, file, ec);
        // Reading the path back confirms that it now leads to the other script, without which a
        // "genuine" result would prove nothing.
        swapped = !ec && test::read_file(file) != genuine;
    };
    Updater updater("2.1.8", version_url(), std::move(o));
    const Status installed =
        updater.download_and_install({{"version", "2.2.0"}, {"download_url", url}});
    ASSERT_TRUE(installed) << installed.error_text();
    EXPECT_TRUE(swapped) << "the fixture must really swap the file";
    const fs::path ran = tmp_ / "ran.txt";
    // The installer runs as its own process and may finish after download_and_install() returns,
    // so its output has to be waited for.
    test::wait_until([&] { return fs::exists(ran); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the script may still be writing
    // Starting the file by its path would have written "evil" here.
    EXPECT_EQ(test::read_file(ran), "genuine\n");
}

TEST_F(UpdaterTest, LeftoverInstallersAreDeletedAtTheFirstCheck) {
    // Both files fit the installer name pattern, one with a version and one with the "latest"
    // fallback, and neither was written by this updater.
    test::write_file(tmp_ / "Velorin2_Setup_v2.0.0.exe", "old");
    test::write_file(tmp_ / "Velorin2_Setup_vlatest.exe", "older");
    // Must survive: the cleaning goes by the installer name and may not empty the folder.
    test::write_file(tmp_ / "notes.txt", "not ours");
    standin().set_version_manifest({{"version", "2.1.8"}});
    Updater updater("2.1.8", version_url(), options(key_.public_base64()));
    // The files go during the evaluation even though no update is found.
    EXPECT_EQ(updater.evaluate().status, UpdateStatus::Current);
    EXPECT_FALSE(fs::exists(tmp_ / "Velorin2_Setup_v2.0.0.exe"));
    EXPECT_FALSE(fs::exists(tmp_ / "Velorin2_Setup_vlatest.exe"));
    EXPECT_TRUE(fs::exists(tmp_ / "notes.txt"));
}

TEST(PrivateDownloadFolder, IsMadeUnderTheUserCacheAndRefusesALink) {
    test::TempDir home;
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Copied because the pointer from getenv() may no longer be valid after setenv(). From here on
    // old only tells whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    std::string error;
    const fs::path dir = platform::private_download_dir(error);
    // The "cache" folder does not exist yet either, so the missing parents have to be created
    // along the way.
    EXPECT_EQ(dir, home / "cache" / "velorin2" / "updates") << error;
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place by someone else is refused, not followed.
    fs::remove_all(dir);
    fs::create_directories(home / "elsewhere");
    // The target exists and could be written to, so following the link would have worked. The
    // refusal can only come from the link itself.
    fs::create_directory_symlink(home / "elsewhere", dir);
    // An empty path is how failure is reported, with the reason in error.
    EXPECT_TRUE(platform::private_download_dir(error).empty());
    EXPECT_FALSE(error.empty());
    // The environment belongs to the whole test process. A variable that was not set is removed
    // again, as an empty value is not the same as none.
    if (old)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}
