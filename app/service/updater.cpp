#include "service/updater.h"

#include <filesystem>
#include <iostream>
#include <regex>

#include "service/http.h"
#include "platform/code_signature.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "core/json_fields.h"
#include "core/version.h"

#ifndef VELORIN2_UPDATE_PUBLIC_KEY
#define VELORIN2_UPDATE_PUBLIC_KEY ""
#endif

namespace fs = std::filesystem;
using values::Json;

namespace {

#ifdef _WIN32
constexpr const char* PLATFORM_NAME = "Windows";
#else
constexpr const char* PLATFORM_NAME = "Linux";
#endif

std::string version_text(const Json& manifest) {
    return values::trim(values::as_text(values::field(manifest, "version")));
}

// The release description built from a candidate object: version and download address as
// trimmed text, every other field as received.
Json describe(const Json& candidate) {
    Json out = candidate;
    out["version"] = version_text(candidate);
    out["download_url"] = values::trim(values::as_text(values::field(candidate, "download_url")));
    return out;
}

Json from_production(const Json& production, const Json& enclosing) {
    auto value_or = [&](const char* key, Json fallback) {
        return production.contains(key) ? production[key] : fallback;
    };
    Json out = Json::object();
    out["version"] = version_text(production);
    out["download_url"] = values::trim(values::as_text(value_or("download_url", "")));
    out["changelog"] = value_or("changelog", "");
    out["mandatory"] = value_or("mandatory", false);
    out["released_at"] = value_or("released_at", "");
    out["channel"] = values::field(enclosing, "channel");
    return out;
}

}  // namespace

const std::vector<std::string>& Updater::INSTALLER_OPTIONS() {
    static const std::vector<std::string> options = {"/SP-",
                                                     "/VERYSILENT",
                                                     "/SUPPRESSMSGBOXES",
                                                     "/NORESTART",
                                                     "/CLOSEAPPLICATIONS",
                                                     "/FORCECLOSEAPPLICATIONS",
                                                     "/RESTARTAPPLICATIONS"};
    return options;
}

Updater::Updater(std::string current_version, std::string update_url)
    : Updater(std::move(current_version), std::move(update_url), Options{}) {}

Updater::Updater(std::string current_version, std::string update_url, Options options)
    : current_version_(std::move(current_version)),
      update_url_(std::move(update_url)),
      options_(std::move(options)) {
    if (options_.use_builtin_public_key) options_.public_key = VELORIN2_UPDATE_PUBLIC_KEY;
}

std::string Updater::user_agent() const {
    return "User-Agent: Velorin2/" + current_version_ + " (" + PLATFORM_NAME + ")";
}

std::optional<Json> Updater::_normalise_manifest(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto usable = [](const Json& obj) { return obj.is_object() && !version_text(obj).empty(); };
    if (usable(answer)) return describe(answer);
    for (const char* key : {"data", "release"}) {
        const Json& inner = values::field(answer, key);
        if (usable(inner)) return describe(inner);
    }
    const Json& production = values::field(answer, "production");
    if (usable(production)) return from_production(production, answer);
    return std::nullopt;
}

UpdateEvaluateResult Updater::evaluate(const std::optional<std::string>& update_url) const {
    UpdateEvaluateResult result{"error", std::nullopt, ""};
    http::Request request;
    request.url = values::trim(update_url.value_or(update_url_));
    request.timeout_s = options_.evaluate_timeout_s;
    request.max_body_bytes = 1024 * 1024;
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
    Json answer = Json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) {
        result.message = "Réponse serveur : JSON invalide.";
        return result;
    }
    auto manifest = _normalise_manifest(answer);
    if (!manifest) {
        result.message = "Réponse serveur : aucune clé « version » exploitable.";
        return result;
    }
    std::string published = (*manifest)["version"].get<std::string>();
    auto remote = version::parse(published);
    auto local = version::parse(current_version_);
    if (!remote || !local) {
        std::string bad = !remote ? "version publiée « " + published + " »"
                                  : "version installée « " + current_version_ + " »";
        result.message = "Format de version invalide (" + bad + " non reconnue).";
        return result;
    }
    if (version::compare(*remote, *local) <= 0) {
        result.status = "current";
        return result;
    }
    if ((*manifest)["download_url"].get<std::string>().empty()) {
        result.message = "La version " + published +
                         " est publiée, mais le serveur n’expose pas de lien de téléchargement "
                         "(download_url vide). Complétez-le dans l’admin (Releases) ou dans "
                         "version.json sur le serveur.";
        return result;
    }
    result.status = "update";
    result.manifest = std::move(manifest);
    return result;
}

std::optional<Json> Updater::check(const std::optional<std::string>& update_url) const {
    UpdateEvaluateResult r = evaluate(update_url);
    if (r.status == "update" && r.manifest) return r.manifest;
    return std::nullopt;
}

std::string Updater::_installer_file_name(const Json& manifest) {
    std::string v = manifest.contains("version") && !manifest["version"].is_null()
                        ? version_text(manifest)
                        : std::string("latest");
    static const std::regex unsafe("[^A-Za-z0-9_.-]+");
    v = std::regex_replace(v, unsafe, "_");
    if (v.empty()) v = "latest";
    return "Velorin2_Setup_v" + v + ".exe";
}

std::string Updater::last_install_error() const {
    std::lock_guard lock(error_mutex_);
    auto it = errors_.find(std::this_thread::get_id());
    return it == errors_.end() ? std::string() : it->second;
}

void Updater::set_error(const std::string& text) {
    std::lock_guard lock(error_mutex_);
    if (text.empty())
        errors_.erase(std::this_thread::get_id());
    else
        errors_[std::this_thread::get_id()] = text;
}

bool Updater::download_and_install(const Json& manifest) {
    set_error("");
    std::lock_guard lock(install_mutex_);
    try {
        return install_locked(manifest);
    } catch (const std::exception& e) {
        set_error(e.what());
        return false;
    }
}

bool Updater::install_locked(const Json& manifest) {
    std::string url = values::trim(values::as_text(values::field(manifest, "download_url")));
    if (url.empty()) {
        set_error("Lien de téléchargement absent.");
        return false;
    }
    fs::path dir = options_.download_dir.empty() ? platform::temp_dir() : options_.download_dir;
    fs::path file = dir / _installer_file_name(manifest);
    // A second check that found the same release while the first one launched it: the
    // installer is already closing this program, starting it twice would make them fight.
    if (launched_ && *launched_ == file) {
        std::cout << "[Updater] Installateur déjà lancé : " << platform::path_to_utf8(file)
                  << std::endl;
        return true;
    }
    http::DownloadResult dl =
        http::download_to_file(url, file, options_.download_total_limit_s, {user_agent()},
                               options_.download_timeout_s);
    if (dl.status != 0 && dl.status != 200) {
        set_error("Téléchargement : HTTP " + std::to_string(dl.status));
        return false;
    }
    if (!dl.ok) {
        set_error(dl.error.empty() ? "Échec du téléchargement." : dl.error);
        return false;
    }
    std::error_code ec;
    if (dl.bytes < _MIN_INSTALLER_BYTES) {
        fs::remove(file, ec);
        set_error("Fichier téléchargé trop petit (lien invalide ou page d’erreur).");
        return false;
    }
    if (!verify_locked(file, url)) {
        fs::remove(file, ec);
        return false;
    }
    if (std::string err = launch(file, dir); !err.empty()) {
        set_error(err);
        return false;
    }
    launched_ = file;
    std::cout << "[Updater] Installateur lancé : " << platform::path_to_utf8(file) << std::endl;
    return true;
}

bool Updater::verify_locked(const fs::path& file, const std::string& url) {
    std::string signature;
    if (!platform::installer_signature_is_embedded()) {
        if (options_.public_key.empty()) {
            set_error(
                "Installateur refusé : aucune clé de vérification de signature n’est "
                "configurée.");
            return false;
        }
        http::Request request;
        request.url = url + ".sig";
        request.timeout_s = options_.signature_timeout_s;
        request.max_body_bytes = 4096;
        request.headers = {user_agent()};
        http::Response sig = http::perform(request);
        if (!sig.answered() || sig.status != 200) {
            set_error("Installateur refusé : signature introuvable (" +
                      (sig.answered() ? "HTTP " + std::to_string(sig.status) : sig.error) + ").");
            return false;
        }
        signature = sig.body;
    }
    platform::SignatureCheck check =
        platform::verify_installer_signature(file, signature, options_.public_key);
    if (!check.trusted) {
        set_error(check.error);
        return false;
    }
    return true;
}

std::string Updater::launch(const fs::path& file, const fs::path& dir) {
#ifndef _WIN32
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add, ec);
#endif
    if (options_.launcher) return options_.launcher(file, INSTALLER_OPTIONS(), dir);
    platform::LaunchResult r =
        platform::launch_detached(platform::path_to_utf8(file), INSTALLER_OPTIONS(), dir);
    return r.ok ? std::string()
                : (r.error.empty() ? "Lancement de l’installateur refusé." : r.error);
}
