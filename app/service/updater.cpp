/*
 * Finds, downloads, checks and starts a newer installer. evaluate() fetches the version manifest
 * and compares it with the running version; the manifest it returns is what download_and_install()
 * takes, under a mutex that admits one installation at a time. install_locked() then keeps a fixed
 * order: link and publisher checks, held file, download, seal, size, signature, signed version,
 * launch. Failures come back as French texts, and standard exceptions thrown during an
 * installation are turned into one too. `launched_` remembers the started installer, so that a
 * repeat for the same file starts nothing.
 */
#include "service/updater.h"

#include <filesystem>

#include "core/bounded_json.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/release_manifest.h"
#include "core/version.h"
#include "platform/code_signature.h"
#include "platform/operating_system.h"
#include "platform/paths.h"
#include "platform/private_download.h"
#include "platform/process.h"
#include "service/http.h"

namespace fs = std::filesystem;
using json_fields::Json;

namespace {

std::string version_text(const Json& manifest) {
    return json_fields::trim(json_fields::as_text(json_fields::field(manifest, "version")));
}

// A version text as quoted in a message: a long one is cut, it lands in a notification.
std::string shown_version(const std::string& text) {
    constexpr std::size_t MAX_SHOWN = 40;
    if (text.size() <= MAX_SHOWN) return text;
    // Steps back over UTF-8 continuation bytes so that the cut does not split a character: if byte
    // 40 is the second half of an "é" that begins at 39, the cut moves to 39.
    std::size_t cut = MAX_SHOWN;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

}  // namespace

const std::vector<std::string>& Updater::installer_options() {
    // Inno Setup switches for a run without questions. The two CLOSEAPPLICATIONS switches let it
    // close this program, whose files it replaces; /RESTARTAPPLICATIONS reopens it where possible,
    // and /NORESTART prevents a reboot.
    static const std::vector<std::string> OPTIONS = {"/SP-",
                                                     "/VERYSILENT",
                                                     "/SUPPRESSMSGBOXES",
                                                     "/NORESTART",
                                                     "/CLOSEAPPLICATIONS",
                                                     "/FORCECLOSEAPPLICATIONS",
                                                     "/RESTARTAPPLICATIONS"};
    return OPTIONS;
}

Updater::Updater(std::string current_version, std::string update_url)
    : Updater(std::move(current_version), std::move(update_url), Options{}) {}

Updater::Updater(std::string current_version, std::string update_url, Options options)
    : current_version_(std::move(current_version)),
      update_url_(std::move(update_url)),
      options_(std::move(options)) {
    // Either way the two copies of the public key end up equal. The built-in identity overwrites a
    // publisher given in the options.
    if (options_.use_builtin_public_key) {
        options_.publisher = platform::builtin_publisher();
        options_.public_key = options_.publisher.public_key;
    } else {
        options_.publisher.public_key = options_.public_key;
    }
}

std::string Updater::user_agent() const {
    return "User-Agent: Velorin2/" + current_version_ + " (" + platform::os_name() + ")";
}

std::optional<Json> Updater::normalise_manifest(const Json& answer) {
    return release_manifest::normalise(answer);
}

UpdateEvaluateResult Updater::evaluate(const std::optional<std::string>& update_url) const {
    // Starts as Error, so each early return below only has to fill in the message.
    UpdateEvaluateResult result{UpdateStatus::Error, std::nullopt, ""};
    // Runs once per Updater, at its first evaluation. Later checks do not sweep again, so they
    // cannot remove an installer fetched since.
    std::call_once(leftovers_once_, [this] { delete_leftover_installers(); });
    http::Request request;
    request.url = json_fields::trim(update_url.value_or(update_url_));
    request.timeout_s = options_.evaluate_timeout_s;
    // One byte over the limit is kept, so the parse below sees an oversized answer as such.
    request.max_body_bytes = bounded_json::VERSION_MANIFEST.max_bytes + 1;
    request.truncate_at_limit = true;
    request.headers = {"Accept: application/json", user_agent()};
    http::Response response = http::perform(request);
    if (response.answered() && response.status != 200) {
        result.message = "Serveur de version : HTTP " + std::to_string(response.status);
        return result;
    }
    if (!response.answered()) {
        std::string e = response.error.empty() ? "pas de réponse" : response.error;
        result.message = "Réseau : impossible de joindre le serveur de mise à jour (" + e + ")";
        return result;
    }
    // Over its limits (nesting, size) an answer counts as invalid JSON.
    bounded_json::Result parsed =
        bounded_json::parse(response.body, bounded_json::VERSION_MANIFEST);
    if (!parsed.ok()) {
        // Only a breached limit is logged with its reason; the user reads the same message in both
        // cases.
        if (parsed.failure != bounded_json::Failure::Invalid)
            logging::warning(logging::Area::Updater,
                             "réponse refusée : " + bounded_json::describe(parsed.failure));
        result.message = "Réponse serveur : JSON invalide.";
        return result;
    }
    const Json& answer = parsed.value;
    auto manifest = normalise_manifest(answer);
    if (!manifest) {
        result.message = "Réponse serveur : aucune clé « version » exploitable.";
        return result;
    }
    // Relies on normalise_manifest to deliver `version` and `download_url` as strings: get()
    // throws on another type, and nothing in this method catches it.
    std::string published = (*manifest)["version"].get<std::string>();
    auto remote = version::parse(published);
    auto local = version::parse(current_version_);
    if (!remote || !local) {
        std::string bad = !remote ? "version publiée « " + shown_version(published) + " »"
                                  : "version installée « " + current_version_ + " »";
        result.message = "Format de version invalide (" + bad + " non reconnue).";
        return result;
    }
    // Equal or older counts as current, so no downgrade is offered: with 2.4.0 running, a
    // published 2.4.0 or 2.3.9 stops here and 2.5.0 goes on.
    if (version::compare(*remote, *local) <= 0) {
        result.status = UpdateStatus::Current;
        return result;
    }
    // A newer version without a link stays an Error, so check() does not hand out a manifest that
    // could not be installed.
    if ((*manifest)["download_url"].get<std::string>().empty()) {
        result.message = "La version " + published +
                         " est publiée, mais le serveur n’expose pas de lien de téléchargement "
                         "(download_url vide). Complétez-le dans l’admin (Releases) ou dans "
                         "version.json sur le serveur.";
        return result;
    }
    result.status = UpdateStatus::Update;
    result.version = json_fields::as_text(json_fields::field(*manifest, "version"));
    result.manifest = std::move(manifest);
    return result;
}

bool Updater::installs_updates() const {
    return platform::publisher_is_configured(options_.publisher);
}

// Failures and "up to date" both become nullopt here; a caller that needs the reason has to use
// evaluate().
std::optional<Json> Updater::check(const std::optional<std::string>& update_url) const {
    UpdateEvaluateResult r = evaluate(update_url);
    if (r.status == UpdateStatus::Update && r.manifest) return r.manifest;
    return std::nullopt;
}

// The version is text from the server, so path separators must not reach the file name: "2.1/beta
// 3" gives "Velorin2_Setup_v2.1_beta_3.exe". The prefix and the extension must stay in step with
// delete_leftover_installers(), which recognises files by them.
std::string Updater::installer_file_name(const Json& manifest) {
    std::string v = manifest.contains("version") && !manifest["version"].is_null()
                        ? version_text(manifest)
                        : std::string("latest");
    // Every run of other characters becomes one "_" (a loop: a regex recurses per character).
    std::string safe;
    bool in_run = false;
    for (char c : v) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (ok)
            safe += c;
        else if (!in_run)
            safe += '_';
        in_run = !ok;
    }
    v = std::move(safe);
    // Happens when the version trims to nothing; the loop itself leaves at least one "_" for a
    // text of refused characters.
    if (v.empty()) v = "latest";
    return "Velorin2_Setup_v" + v + ".exe";
}

Status Updater::download_and_install(const Json& manifest) {
    // Held until the installer has started or failed, and it guards `launched_` too. A second call
    // waits, then finds the path already launched if the first one succeeded.
    std::lock_guard lock(install_mutex_);
    try {
        return install_locked(manifest);
    } catch (const std::exception& e) {
        return Error{ErrorKind::Failed, e.what()};
    }
}

std::string Updater::signature_url(const std::string& download_url) {
    const std::size_t authority = download_url.find("://");
    const std::size_t host = authority == std::string::npos ? 0 : authority + 3;
    std::string url = download_url;
    // "https://h?x" names the root: its signature is "/.sig", never a name added to the host.
    const std::size_t path = url.find_first_of("/?#", host);
    if (authority != std::string::npos && (path == std::string::npos || url[path] != '/'))
        url.insert(path == std::string::npos ? url.size() : path, "/");
    // Searched afresh, because an inserted "/" has shifted what follows it.
    std::size_t end = url.find_first_of("?#", host);
    if (end == std::string::npos) end = url.size();
    return url.substr(0, end) + ".sig" + url.substr(end);
}

bool Updater::download_url_allowed(const std::string& url) {
    const std::string scheme = http::url_scheme(url);
    if (scheme == "https") return true;
    // Plain HTTP passes only for a loopback address, where the transfer stays on this computer.
    return scheme == "http" && http::is_loopback_url(url);
}

// An empty path means no usable folder, with the reason in `error`. install_locked() reports it;
// the sweep of leftovers just gives up.
fs::path Updater::download_dir(std::string& error) const {
    return platform::private_download_dir(error, options_.download_dir);
}

void Updater::delete_leftover_installers() const {
    std::string error;
    const fs::path dir = download_dir(error);
    if (dir.empty()) return;
    std::error_code ec;
    // The error-code overloads keep a file system error from throwing out of evaluate(); a failure
    // to open or to advance ends the sweep.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::path_to_utf8(it->path().filename());
        const bool installer = name.rfind("Velorin2_Setup_v", 0) == 0 && name.size() > 4 &&
                               name.compare(name.size() - 4, 4, ".exe") == 0;
        // Kept apart from `ec`, which ends the loop: a file that cannot be removed, perhaps
        // because it is in use, must not stop the sweep.
        std::error_code rm;
        // symlink_status looks at the link itself, so a link with a matching name is removed as a
        // link and its target is left alone.
        if (installer && !fs::is_directory(it->symlink_status(rm))) fs::remove(it->path(), rm);
    }
}

namespace {

Error refused(std::string text) {
    return Error{ErrorKind::Refused, std::move(text)};
}

Error failed(std::string text) {
    return Error{ErrorKind::Failed, std::move(text)};
}

}  // namespace

Status Updater::install_locked(const Json& manifest) {
    std::string url =
        json_fields::trim(json_fields::as_text(json_fields::field(manifest, "download_url")));
    if (url.empty()) return Error{ErrorKind::Invalid, "Lien de téléchargement absent."};
    // Without the publisher's identity no installer could ever be trusted: nothing is fetched.
    if (!installs_updates()) {
        // The warning is logged once per Updater, while the refusal is returned to each call.
        std::call_once(updates_off_once_,
                       [] { logging::warning(logging::Area::Updater, UPDATES_OFF_MESSAGE); });
        return refused("Version " + shown_version(version_text(manifest)) + " publiée. " +
                       UPDATES_OFF_MESSAGE);
    }
    if (!download_url_allowed(url))
        return refused("Lien de téléchargement refusé : une adresse HTTPS est exigée.");
    std::string error;
    const fs::path dir = download_dir(error);
    if (dir.empty()) return failed("Dossier de téléchargement inutilisable (" + error + ").");
    const fs::path path = dir / installer_file_name(manifest);
    // A second check that found the same release while the first one launched it: the
    // installer is already closing this program, starting it twice would make them fight.
    if (launched_ && *launched_ == path) {
        logging::info(logging::Area::Updater,
                      "Installateur déjà lancé : " + platform::path_to_utf8(path));
        return Done{};
    }
    // From the first byte to the start of its process the file stays held: nothing can swap it
    // between the check and the start.
    platform::HeldFile file;
    if (!file.create(path, error)) return failed(error);
    // Each step runs only while `ready` is a success, so the first failure is the one returned and
    // a single discard() serves them all. Sealing follows the last write and precedes the checks,
    // so they judge the finished file.
    Status ready = download_locked(file, url);
    if (ready && !file.seal(error)) ready = failed(error);
    // Tested before the signature, which spares a request when the link served a small error page
    // with status 200.
    if (ready && file.size() < MIN_INSTALLER_BYTES)
        ready = failed("Fichier téléchargé trop petit (lien invalide ou page d’erreur).");
    if (ready) ready = verify_locked(file, url, version_text(manifest));
    if (!ready) {
        file.discard();
        return ready;
    }
    if (options_.before_launch) options_.before_launch(path);
    if (Status started = launch(file, dir); !started) return started;
    // Set only after a start that worked, so a failed launch can be tried again by a later call.
    launched_ = path;
    logging::info(logging::Area::Updater, "Installateur lancé : " + platform::path_to_utf8(path));
    return Done{};
}

Status Updater::download_locked(platform::HeldFile& file, const std::string& url) {
    bool write_failed = false;
    bool too_large = false;
    std::uint64_t written = 0;
    // Returning false ends the transfer. The two flags record why, for the choice of message
    // afterwards.
    const http::Sink sink = [&](const char* data, std::size_t size) {
        if (size == 0) return true;
        // Counted before the write, so the block that crosses the limit is dropped whole: with a
        // limit of 100 and 90 written, a block of 20 makes 110 and none of it reaches the file.
        written += size;
        if (written > options_.max_installer_bytes) {
            too_large = true;
            return false;
        }
        if (file.write(data, size)) return true;
        write_failed = true;
        return false;
    };
    http::DownloadResult dl = http::download_to_sink(url, sink, options_.download_total_limit_s,
                                                     {user_agent()}, options_.download_timeout_s);
    // The order of these tests picks the message. A bad HTTP status comes first, then the sink's
    // own reasons, which the general `dl.ok` failure would otherwise hide; status 0 falls through
    // to them.
    if (dl.status != 0 && dl.status != 200)
        return failed("Téléchargement : HTTP " + std::to_string(dl.status));
    if (too_large)
        return refused("Installateur refusé : fichier trop volumineux (plus de " +
                       std::to_string(options_.max_installer_bytes / (1024 * 1024)) + " Mo).");
    if (write_failed) return failed("écriture impossible : " + platform::path_to_utf8(file.path()));
    if (!dl.ok) return failed(dl.error.empty() ? "Échec du téléchargement." : dl.error);
    return Done{};
}

Status Updater::verify_locked(const platform::HeldFile& file, const std::string& url,
                              const std::string& announced) {
    std::string signature;
    // An embedded signature needs no second request, and `signature` then stays empty. Otherwise
    // it comes from the ".sig" address beside the installer, and failing to get it refuses the
    // installation.
    if (!platform::installer_signature_is_embedded()) {
        http::Request request;
        request.url = signature_url(url);
        request.timeout_s = options_.signature_timeout_s;
        request.max_body_bytes = 4096;
        request.headers = {user_agent()};
        http::Response sig = http::perform(request);
        if (!sig.answered() || sig.status != 200)
            return refused("Installateur refusé : signature introuvable (" +
                           (sig.answered() ? "HTTP " + std::to_string(sig.status) : sig.error) +
                           ").");
        signature = sig.body;
    }
    platform::SignatureCheck check =
        platform::verify_installer_signature(file, signature, options_.publisher);
    // Must come before `check.version` is used: the version claimed by a file that failed the
    // check proves nothing.
    if (!check.trusted) return refused(check.error);
    // The signature covers the version too: an installer genuinely signed for this version or an
    // older one never replaces what runs, whatever the version endpoint announced.
    if (Status version = check_signed_version(check.version, announced); !version) return version;
    if (!check.note.empty())
        logging::info(logging::Area::Updater, "Installateur accepté : " + check.note);
    return Done{};
}

Status Updater::check_signed_version(const std::string& signed_version,
                                     const std::string& announced) const {
    const auto own = version::parse(signed_version);
    if (!own) return refused("Installateur refusé : sa version est illisible.");
    // A build number or a release label differs from the announcement without harm: what stops
    // a rollback is the rule below.
    const auto expected = version::parse(announced);
    if (!expected || version::compare(*own, *expected) != 0)
        logging::info(logging::Area::Updater,
                      "Installateur signé en version " + shown_version(signed_version) +
                          ", version annoncée " + shown_version(announced) + ".");
    const auto running = version::parse(current_version_);
    // Strictly newer than what runs, whatever was announced: with 2.4.0 running and 2.6.0
    // announced, an installer signed 2.5.0 is logged as different and accepted, one signed 2.4.0
    // is refused. An unreadable running version refuses too, since nothing can be compared.
    if (!running || version::compare(*own, *running) <= 0)
        return refused("Installateur refusé : sa version " + shown_version(signed_version) +
                       " n’est pas plus récente que la version installée " + current_version_ +
                       ".");
    return Done{};
}

Status Updater::launch(const platform::HeldFile& file, const fs::path& dir) {
    // A launcher given in the options replaces the real start. It receives the path, while the
    // normal way starts the process through the held file itself.
    if (options_.launcher) return options_.launcher(file.path(), installer_options(), dir);
    platform::LaunchResult r = file.launch(installer_options(), dir);
    if (r.ok) return Done{};
    return Error{ErrorKind::Failed,
                 r.error.empty() ? "Lancement de l’installateur refusé." : r.error};
}
