/*
 * Looks for a V1 installation and reads the client code from its config.ini.
 * detect_v1_installation adds up clues and records the paths found; read_v1_config tries the
 * recorded file first, then the other candidates, giving each to parse_ini_client. The timeout
 * variant runs that read on a detached thread, so a stalled disk holds the caller only for the
 * wait. Error kinds steer the search: Invalid ends it, Failed moves on to the next candidate.
 */
#include "migration/legacy_detection.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include <QString>

#include "core/ini_reader.h"
#include "core/json_fields.h"
#include "core/legacy_client_code.h"
#include "migration/migration_log.h"
#include "migration/server_share.h"
#include "platform/path_trust.h"
#include "platform/paths.h"
#include "platform/thread_name.h"

namespace fs = std::filesystem;

namespace migration {

namespace {

std::string text_of(const fs::path& p) {
    return platform::path_to_utf8(p);
}

// Detection clues only look: a file or folder counts when it exists without a link on its path.
bool is_file(const fs::path& p) {
    return v1_path_exists(p, false);
}

bool is_dir(const fs::path& p) {
    return v1_path_exists(p, true);
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

const std::set<std::string>& v1_client_key_normals() {
    return legacy_client_code::client_key_normals();
}

// A config.ini is enough by itself; without one the other clues must reach 4. The install folder
// (3) with its uninstaller (1) passes, while an executable (2) with the registry hint (1) does
// not.
std::optional<V1InstallInfo> detect_v1_installation() {
    const LegacyPaths paths = legacy_paths();
    V1InstallInfo info;
    info.install_dir = paths.install_dir;
    int score = 0;
    if (is_dir(paths.install_dir)) {
        score += 3;
        migration_log("Dossier V1 présent : " + text_of(paths.install_dir));
    }
    bool config_readable = false;
    for (const auto& c : paths.config_candidates) {
        if (!is_file(c)) continue;
        // Trust is checked for each candidate that exists, even after config_path is set, because
        // one readable file is enough to withdraw the warning. Only the first file found sets the
        // path and scores.
        const platform::TrustDecision trust = platform::check_path_trust(c);
        if (trust.readable) {
            config_readable = true;
        } else if (!info.untrusted_values) {
            // Keeps the reason of the first file that is not readable.
            info.untrusted_values = trust.reason;
        }
        if (info.config_path) continue;
        info.config_path = c;
        score += 3;
        migration_log("config.ini V1 : " + text_of(c));
    }
    // config_path may still name an earlier, refused file; read_v1_config then moves on to the
    // other candidates.
    if (config_readable) info.untrusted_values.reset();
    if (info.untrusted_values)
        migration_log("config.ini V1 non fiable, non lu : " + *info.untrusted_values,
                      logging::Level::Warning);
    for (const auto& e : paths.exe_candidates) {
        if (!is_file(e)) continue;
        info.exe_path = e;
        score += 2;
        migration_log("Exécutable V1 : " + text_of(e));
        break;
    }
    // Without an install folder there is no base for the uninstaller's path.
    if (!paths.install_dir.empty() && is_file(paths.uninstall_exe())) score += 1;
    if (is_file(paths.startup_lnk_programdata)) {
        score += 2;
        migration_log("Raccourci Startup ProgramData Velorin.lnk présent");
    }
    // A registry_hint supplied with the paths replaces the real registry lookup.
    const bool hint = paths.registry_hint ? paths.registry_hint() : v1_registry_uninstall_hint();
    if (hint) score += 1;

    const std::string s = std::to_string(score);
    if (info.config_path) {
        migration_log("Détection V1 (config.ini présent, score=" + s + ")");
        return info;
    }
    if (score >= 4) {
        migration_log("Détection V1 positive (score=" + s + ")");
        return info;
    }
    migration_log("Pas de V1 détectée (score=" + s + ")");
    return std::nullopt;
}

std::string ini_key_normal(const std::optional<std::string>& key) {
    return legacy_client_code::key_normal(key.value_or(""));
}

std::string decode_legacy_text(const std::string& bytes) {
    return legacy_client_code::decode_text(bytes);
}

// Looks for the code under known keys first, then anywhere in the decoded text. The error kind
// matters to read_v1_config: Invalid for a file that is too large or malformed, Failed for one
// that is absent, refused or has no code.
V1ReadResult parse_ini_client(const fs::path& config_path) {
    if (!is_file(config_path)) return Error{ErrorKind::Failed, "Fichier config.ini introuvable."};
    // Read through the handle whose owner was checked. A file that cannot be opened reads as an
    // empty file, and the text pass is skipped. No real config.ini comes near the size limit: a
    // larger one is unreadable.
    const platform::TrustedRead read =
        platform::read_trusted_file(config_path, ini::MAX_FILE_BYTES);
    if (read.status == platform::TrustedRead::Status::Refused) {
        migration_log("config.ini V1 non fiable, ignoré : " + read.reason, logging::Level::Warning);
        // Reported like an absent file, so that the search goes on to the next candidate.
        return Error{ErrorKind::Failed, "Fichier config.ini introuvable."};
    }
    if (read.status == platform::TrustedRead::Status::TooLarge) {
        migration_log("config.ini trop volumineux : " + text_of(config_path),
                      logging::Level::Warning);
        return Error{ErrorKind::Invalid, "Fichier config.ini illisible."};
    }
    const std::optional<std::string> bytes = read.status == platform::TrustedRead::Status::Read
                                                 ? std::optional(read.bytes)
                                                 : std::nullopt;
    const std::string text = bytes ? decode_legacy_text(*bytes) : std::string();
    const ini::ParseResult parsed = ini::parse(text);
    if (!parsed.ok) {
        migration_log(parsed.error, logging::Level::Warning);
        return Error{ErrorKind::Invalid, "Fichier config.ini illisible."};
    }
    if (auto code = legacy_client_code::from_keys(parsed.doc)) return *code;
    // Only text that was really read is searched; a file that could not be opened ends in the
    // Failed error below.
    if (bytes) {
        if (auto code = legacy_client_code::from_text(text)) {
            return json_fields::trim(*code);
        }
    }
    return Error{ErrorKind::Failed, "Code client introuvable dans config.ini."};
}

V1ReadResult read_v1_config(const std::optional<V1InstallInfo>& install_info) {
    std::vector<fs::path> candidates;
    std::vector<std::string> seen;
    // Keeps the order and drops repeats, since the detected path is normally one of the standard
    // candidates too and would be read twice.
    const auto add = [&](const fs::path& p) {
        const std::string t = text_of(p);
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) return;
        seen.push_back(t);
        candidates.push_back(p);
    };
    if (install_info && install_info->config_path) add(*install_info->config_path);
    for (const auto& c : legacy_paths().config_candidates) add(c);

    for (const auto& p : candidates) {
        if (!is_file(p)) continue;
        const V1ReadResult raw = parse_ini_client(p);
        if (raw) {
            const std::string code = normalize_client_number(*raw);
            // A malformed code ends the search here, even if a later candidate holds a valid one.
            if (!is_valid_client_number(code))
                return Error{ErrorKind::Invalid, "Format du code client invalide dans config.ini."};
            migration_log_with_client("Code client V1 lu depuis " + text_of(p) + " : '", code, "'");
            return code;
        }
        // An unreadable file stops the search; a file without a code lets the next one speak.
        if (raw.error().kind == ErrorKind::Invalid) return raw;
    }
    return Error{ErrorKind::Failed, "Code client introuvable dans config.ini."};
}

// Waits for the reader on another thread and gives up with Unreachable after the delay. The reader
// is not cancelled: it may finish later, and its result is then dropped.
V1ReadResult read_v1_config_with_timeout(const std::optional<V1InstallInfo>& install_info,
                                         double timeout_sec, V1Reader reader) {
    // Shared with the reading thread, which may outlive this call.
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        // Separate from result, because a reader that throws finishes without one.
        bool done = false;
        std::optional<V1ReadResult> result;
    };
    // Shared ownership keeps the mutex and condition alive for a thread that finishes after the
    // timeout. The other captures are copies for the same reason.
    auto slot = std::make_shared<Slot>();
    if (!reader) reader = read_v1_config;
    const bool started =
        platform::start_detached_thread("ReadV1Config", [slot, install_info, reader] {
            std::optional<V1ReadResult> result;
            // An exception leaving the thread's function would end the whole process.
            try {
                result = reader(install_info);
            } catch (...) {
                // Ends without a result.
            }
            // result and done change under the mutex the waiter uses, so it cannot miss the
            // wake-up or see done without the result.
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(result);
            slot->done = true;
            slot->cv.notify_all();
        });
    // The wait is at least one second: a timeout_sec of 0.2 waits 1 s, although the log line shows
    // the rounded request.
    const auto wait = std::chrono::duration<double>(std::max(1.0, timeout_sec));
    std::unique_lock lock(slot->mutex);
    // If the thread did not start, nothing would ever set done, so the wait is skipped and the
    // same error returned. The predicate covers false wake-ups and a reader that finished before
    // the wait began.
    if (!started || !slot->cv.wait_for(lock, wait, [&] { return slot->done; })) {
        const auto seconds = static_cast<long long>(std::nearbyint(timeout_sec));
        migration_log("Lecture config V1 : délai dépassé (" + std::to_string(seconds) + "s)",
                      logging::Level::Warning);
        return Error{ErrorKind::Unreachable,
                     "Délai dépassé lors de la lecture de l'ancienne configuration."};
    }
    // An empty result means the reader threw; it becomes a Failed error without text.
    return slot->result.value_or(V1ReadResult(Error{ErrorKind::Failed, ""}));
}

// Returns a copy of the first entry whose slug or name matches, or nullopt when the input is not
// an array or nothing fits. Entries that are not objects are skipped.
std::optional<nlohmann::ordered_json> resolve_marivane_distributor(
    const nlohmann::ordered_json& distributors) {
    if (!distributors.is_array()) return std::nullopt;
    for (const auto& d : distributors) {
        if (!d.is_object()) continue;
        const std::string slug =
            ini::key_lower(json_fields::trim(json_fields::as_text(json_fields::field(d, "slug"))));
        std::string name =
            ini::key_lower(json_fields::trim(json_fields::as_text(json_fields::field(d, "name"))));
        // Names are compared without spaces, so one written as two words still matches. Other
        // separators stay, which is why the underscore form of the slug has its own test.
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        if (contains(slug, "marivane") || slug == "mari_vane" || contains(name, "marivane")) {
            return d;
        }
    }
    return std::nullopt;
}

}  // namespace migration
