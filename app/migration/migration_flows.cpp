/*
 * Configures a new workstation from the server share or from the legacy client code, and has the
 * legacy product removed in the second case. The two public entry points wrap server_share_flow
 * and migration_flow and turn a std::exception into a failed result record; migration_flow also
 * runs server_share_flow as a sub-step when the client code is unreadable or the placeholder. Both
 * flows look the distributor up in the API's list, hand it to bootstrap_initial, then save. The
 * V1_REMOVAL_PENDING setting links one run to the next: resume_pending_v1_removal reads it at a
 * later start to repeat an interrupted removal.
 */
#include "migration/migration_flows.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "migration/legacy_removal.h"
#include "migration/migration_log.h"
#include "platform/paths.h"
#include "service/api_client.h"
#include "service/sync_manager.h"

namespace fs = std::filesystem;

namespace migration {

namespace {

using Json = nlohmann::ordered_json;
// Progress inside the flows keeps fractions: a sub-flow's steps are mapped into a range.
using RawProgress = std::function<void(const std::string& label, double percent)>;

// Keeps a failure message from reaching the user blank when the failing step gave no text.
std::string text_or(const std::string& text, const std::string& fallback) {
    return text.empty() ? fallback : text;
}

std::string one_decimal(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

// The distributor the share names: its slug exactly; else the one record whose slug contains it
// (a hand-written "marivane" finds "marivane-nord"), never a pick among several (a one-letter
// slug would fit any distributor).
std::optional<Json> find_distributor(const Json& distributors, const std::string& slug) {
    // An empty slug is turned away here because find("") matches at position 0 of any string, so a
    // lone record would be taken as the answer.
    if (!distributors.is_array() || slug.empty()) return std::nullopt;
    std::optional<Json> containing;
    int containing_count = 0;
    for (const auto& d : distributors) {
        if (!d.is_object()) continue;
        // The record's slug is trimmed and lower-cased, the wanted one is compared as given:
        // callers must pass it already trimmed and in lower case.
        const std::string s = json_fields::to_lower(
            json_fields::trim(json_fields::as_text(json_fields::field(d, "slug"))));
        // An exact match wins at once, even after partial ones were counted: with "marivane-nord"
        // then "marivane" in the list, "marivane" gives the second.
        if (s == slug) return d;
        // The count goes up for each partial match, but just the first is copied. "marivane"
        // against "marivane-nord" and "marivane-sud" ends with a count of 2, which the test below
        // the loop rejects.
        if (s.find(slug) != std::string::npos && containing_count++ == 0) containing = d;
    }
    if (containing_count != 1) return std::nullopt;
    return containing;
}

// The distributor as the end screen names it.
std::string distributor_label(const Json& distributor) {
    std::string name =
        json_fields::trim(json_fields::as_text(json_fields::field(distributor, "name")));
    // A name that is missing or blank falls back to the slug; when both are blank the label is
    // empty.
    if (name.empty())
        name = json_fields::trim(json_fields::as_text(json_fields::field(distributor, "slug")));
    return name;
}

constexpr const char* NOT_SAVED =
    "Configuration non enregistrée sur ce poste (dossier protégé ou disque plein).";

// Sets the two values without saving: each caller follows with save_logged.
void set_configured(ConfigManager& config) {
    config.set(settings::ALLOW_UNCONFIGURED, false);
    config.set(settings::RUN_AT_STARTUP, true);
}

// A save that did not reach the disk is a failure of the step that asked for it.
bool save_logged(ConfigManager& config) {
    if (config.save()) return true;
    migration_log("Enregistrement de la configuration impossible dans " + config.config_dir_path(),
                  logging::Level::Warning);
    return false;
}

// Saved before the configuration switches and cleared once the removal has run, whatever it left
// (the user is told what to finish by hand): a kill, log-off or crash in between leaves the mark,
// and the next normal start runs the removal once more.
void mark_removal_pending(ConfigManager& config, bool pending) {
    // The outcome of the save is ignored on purpose of the flow's progress: a mark that cannot be
    // written is logged by save_logged and the caller goes on.
    config.set(settings::V1_REMOVAL_PENDING, pending);
    save_logged(config);
}

// Stops at the first step that fails and returns the text to show. ALLOW_UNCONFIGURED is switched
// here after bootstrap_initial has succeeded, not before. Exceptions pass through to the caller,
// which must catch them.
ServerShareResult server_share_flow(ConfigManager& config, ApiClient& api, SyncManager& sync,
                                    const std::string& app_version, const RawProgress& report_up,
                                    const FlowOptions& options) {
    setup_migration_logging(config.config_dir());
    // The log gets the rounded percentage, while the callback gets the raw value so that
    // migration_flow can scale it before rounding once.
    const auto progress = [&report_up](const std::string& label, double percent) {
        migration_log("[serveur " + std::to_string(round_percent(percent)) + "%] " + label);
        if (report_up) report_up(label, percent);
    };

    progress("Lecture du fichier Trevani…", 12);
    // No INI record and a record without a server name end the same way, since the share path is
    // built from that name.
    const std::optional<HostRecord> host = read_trevani_ini();
    if (!host || host->server_name.empty()) return {false, "Serveur Trevani non détecté."};

    const std::string unc = server_share_root(host->server_name);
    progress("Vérification du partage _install…", 35);
    const Result<bool> is_dir =
        is_dir_with_timeout(share_path(unc), options.share_check_timeout_sec);
    // Tested ahead of the general failure below, so that a share that did not answer in time gets
    // its own message and its limit in the log.
    if (is_dir.unreachable()) {
        migration_log("Timeout accès partage (" + one_decimal(options.share_check_timeout_sec) +
                          "s) : " + unc,
                      logging::Level::Warning);
        return {false, "Partage serveur trop lent ou indisponible."};
    }
    if (!is_dir) {
        migration_log("Accès partage en erreur : " + unc, logging::Level::Warning);
        return {false, "Partage serveur inaccessible."};
    }
    // `!is_dir` above asks whether the check itself failed; `*is_dir` is its answer, here that the
    // path was checked and is not a folder.
    if (!*is_dir) {
        migration_log("Partage absent ou inaccessible : " + unc);
        return {false, "Partage serveur Velorin2 introuvable."};
    }

    progress("Lecture de la configuration sur le serveur…", 55);
    const Result<ServerConfiguration> server_config = read_server_configuration(share_path(unc));
    if (!server_config)
        return {false, text_or(server_config.error().text, "Configuration serveur invalide.")};

    const std::string slug = server_config->distributor_slug;
    // find_distributor answers nothing for a reply that is not an array, so such a reply ends in
    // the same "introuvable" message as an unknown slug.
    const std::optional<Json> distributor = find_distributor(api.fetch_distributors(), slug);
    if (!distributor) return {false, "Distributeur « " + slug + " » introuvable sur l'API."};

    progress("Application de la configuration…", 80);
    const Status configured = sync.bootstrap_initial(records::parse_distributor_entry(*distributor),
                                                     server_config->client_number, app_version);
    if (!configured)
        return {false, text_or(configured.error_text(), "Échec synchronisation avec l'API.")};
    set_configured(config);
    // The result is a failure even though bootstrap_initial succeeded: migration_flow relies on
    // this to keep the legacy product when the configuration did not reach the disk.
    if (!save_logged(config)) return {false, NOT_SAVED};

    progress("Finalisation…", 100);
    migration_log("Configuration automatique depuis le serveur terminée.");
    return {true, "", server_config->client_number, distributor_label(*distributor)};
}

// Takes one of three paths by the client code: unreadable (server share, then removal),
// placeholder (removal, then server share), or usable (Marivane distributor, then removal). A
// removal that leaves something behind does not make the migration fail; it is reported through
// uninstall_incomplete.
V1MigrationResult migration_flow(ConfigManager& config, ApiClient& api, SyncManager& sync,
                                 const std::string& app_version,
                                 const std::optional<V1InstallInfo>& install_info,
                                 const ProgressCallback& on_progress, const FlowOptions& options) {
    setup_migration_logging(config.config_dir());
    // An install_info with an empty folder counts as none, and the standard legacy folder is used.
    fs::path given = install_info ? install_info->install_dir : fs::path();
    if (given.empty()) given = legacy_paths().install_dir;
    const fs::path root =
        platform::path_from_utf8(strip_trailing_separators(platform::path_to_utf8(given)));
    std::function<bool(const std::optional<fs::path>&)> remove = options.remove_v1;
    if (!remove)
        remove = [](const std::optional<fs::path>& dir) {
            return remove_velorin_v1_installation(dir);
        };
    // Rounds once, so the log line and the callback show the same whole number.
    const auto progress = [&on_progress](const std::string& label, double percent) {
        const int pct = round_percent(percent);
        // Appended piece by piece: "literal" + std::string trips a false -Wrestrict in GCC 12.
        std::string line = "[";
        line.append(std::to_string(pct)).append("%] ").append(label);
        migration_log(line);
        if (on_progress) on_progress(label, pct);
    };
    // The server-share flow as a sub-step, its progress mapped into [base, base + span].
    const auto server_share_in = [&](double base, double span) {
        // The sub-flow reports p from 12 to 100 and span multiplies it: with base 18 and span
        // 0.55, its 12 becomes 24.6, shown as 25, and its 100 becomes 73, below the 88 that
        // follows. Each sub-step is logged twice, with its own percentage and with the mapped one.
        return server_share_flow(
            config, api, sync, app_version,
            [&](const std::string& label, double p) { progress(label, base + span * p); }, options);
    };

    progress("Recherche de l'ancienne installation…", 8);
    const V1ReadResult code =
        read_v1_config_with_timeout(install_info, options.v1_read_timeout_sec, options.v1_reader);

    if (!code) {
        // Tests just that a record exists; the sub-flow reads the INI again and fails if the
        // server name is empty, which then leads to the client code failure below.
        if (read_trevani_ini()) {
            progress("Tentative de configuration depuis le serveur…", 18);
            mark_removal_pending(config, true);
            const ServerShareResult share = server_share_in(18, 0.55);
            if (share.success) {
                progress("Désinstallation de Velorin 1…", 88);
                const bool removed = remove(root);
                mark_removal_pending(config, false);
                progress("Finalisation…", 100);
                migration_log(
                    "Migration : configuration serveur (lecture V1 impossible ou expirée).");
                return {true,     V1MigrationIssue::None, "",
                        !removed, share.client_number,    share.distributor_name};
            }
            // The workstation is not configured, so the legacy product must stay; a mark left set
            // would have the next start remove it.
            mark_removal_pending(config, false);
        }
        // The notice about untrusted values takes precedence over the reader's own error text.
        const bool untrusted = install_info && install_info->untrusted_values;
        return {false, V1MigrationIssue::ClientCode,
                untrusted ? std::string(V1_UNTRUSTED_NOTICE)
                          : text_or(code.error().text, "Code client introuvable."),
                false};
    }

    // The placeholder carries no client number to transfer, so the removal comes first here and
    // does not depend on the share: if the share then fails, the legacy product is already gone
    // and the user enters the number by hand.
    if (*code == V1_PLACEHOLDER_CLIENT_CODE) {
        progress("Installation non utilisée détectée (code « C »). Nettoyage de Velorin 1…", 22);
        progress("Fermeture de l'ancienne version…", 38);
        progress("Suppression du démarrage automatique et désinstallation…", 52);
        mark_removal_pending(config, true);
        const bool removed = remove(root);
        mark_removal_pending(config, false);
        if (read_trevani_ini()) {
            progress("Recherche d'une configuration sur le serveur…", 68);
            const ServerShareResult share = server_share_in(68, 0.28);
            if (share.success) {
                // Clears a manual fallback that an earlier run may have left set.
                config.set(settings::V1_MIGRATION_MANUAL_FALLBACK, false);
                set_configured(config);
                save_logged(config);  // the share flow saved the configuration itself
                progress("Finalisation…", 100);
                migration_log(
                    "Code client « C » : configuration appliquée depuis le partage serveur.");
                return {true,     V1MigrationIssue::None, "",
                        !removed, share.client_number,    share.distributor_name};
            }
        }
        progress("Finalisation…", 100);
        config.set(settings::V1_MIGRATION_MANUAL_FALLBACK, true);
        save_logged(config);  // without it the next start only tries the migration again
        migration_log("Code client « C » : V1 retirée, configuration manuelle requise.");
        // Success is true although nothing was configured: callers must also look at the issue,
        // and client_number stays empty.
        return {true, V1MigrationIssue::UnusedInstall, "", !removed};
    }

    progress("Lecture de la configuration…", 22);
    // Resolved before the mark is set, so this failure returns with the legacy product in place
    // and no mark to clear.
    const std::optional<Json> distributor = resolve_marivane_distributor(api.fetch_distributors());
    if (!distributor) {
        return {false, V1MigrationIssue::Configure,
                "Distributeur Marivane introuvable sur le serveur API.", false};
    }
    progress("Transfert des paramètres…", 42);
    // Set ahead of bootstrap_initial so that no moment exists where the new configuration is in
    // force and an interrupted removal would go unnoticed. The two failure returns below clear it
    // again.
    mark_removal_pending(config, true);
    const Status configured =
        sync.bootstrap_initial(records::parse_distributor_entry(*distributor), *code, app_version);
    if (!configured) {
        mark_removal_pending(config, false);
        return {false, V1MigrationIssue::Configure,
                text_or(configured.error_text(), "Échec de la configuration initiale."), false};
    }
    set_configured(config);
    config.set(settings::V1_MIGRATION_MANUAL_FALLBACK, false);
    // The legacy product stays while this workstation cannot keep its new configuration.
    if (!save_logged(config)) {
        mark_removal_pending(config, false);
        return {false, V1MigrationIssue::Configure, NOT_SAVED, false};
    }

    // The three labels are reported one after the other before the work starts: the single remove
    // call below does the stopping, the start-up clean-up and the uninstall.
    progress("Fermeture de l'ancienne version…", 58);
    progress("Suppression du démarrage automatique…", 68);
    progress("Désinstallation de Velorin 1…", 82);
    const bool removed = remove(root);
    mark_removal_pending(config, false);
    progress("Finalisation…", 100);
    migration_log("Migration V1 → V2 terminée avec succès.");
    return {true, V1MigrationIssue::None, "", !removed, *code, distributor_label(*distributor)};
}

}  // namespace

// Without a mark nothing is run and the answer is true. The folder used by the interrupted flow is
// not kept, so the removal is called without one.
bool resume_pending_v1_removal(ConfigManager& config_manager, const FlowOptions& options) {
    if (!config_manager.value(settings::V1_REMOVAL_PENDING)) return true;
    setup_migration_logging(config_manager.config_dir());
    migration_log("Reprise de la désinstallation de Velorin 1 interrompue.");
    bool removed = false;
    // An exception counts as a removal that did not finish; catching it here lets the mark be
    // cleared below. If the program is ended during the removal, the mark stays and the next start
    // tries again.
    try {
        removed = options.remove_v1 ? options.remove_v1(std::nullopt)
                                    : remove_velorin_v1_installation(std::nullopt);
    } catch (const std::exception& e) {
        migration_log(std::string("Reprise de la désinstallation : ") + e.what(),
                      logging::Level::Warning);
    }
    // Tried once: what is left is the user's to finish, and they are not asked again.
    mark_removal_pending(config_manager, false);
    return removed;
}

int round_percent(double percent) {
    // nearbyint follows the current rounding mode, by default to nearest with halves to even: 24.5
    // gives 24, 25.5 gives 26 and 24.6 gives 25.
    return static_cast<int>(std::nearbyint(percent));
}

ServerShareResult apply_server_share_configuration(ConfigManager& config_manager,
                                                   ApiClient& api_client, SyncManager& sync_manager,
                                                   const std::string& app_version,
                                                   const ProgressCallback& on_progress,
                                                   const FlowOptions& options) {
    // The exception's text goes to the log and the user gets a fixed message. A std::exception
    // thrown by on_progress ends the flow here too.
    try {
        return server_share_flow(
            config_manager, api_client, sync_manager, app_version,
            [&on_progress](const std::string& label, double p) {
                if (on_progress) on_progress(label, round_percent(p));
            },
            options);
    } catch (const std::exception& e) {
        migration_log(std::string("Configuration serveur interrompue : ") + e.what(),
                      logging::Level::Warning);
        return {false, "Configuration serveur invalide."};
    }
}

V1MigrationResult migrate_v1_to_v2(ConfigManager& config_manager, ApiClient& api_client,
                                   SyncManager& sync_manager, const std::string& app_version,
                                   const std::optional<V1InstallInfo>& install_info,
                                   const ProgressCallback& on_progress,
                                   const FlowOptions& options) {
    // Keeps exceptions from leaving the worker's call: whichever step threw, the result is a
    // Configure failure with a fixed message, and the cause is in the log.
    try {
        return migration_flow(config_manager, api_client, sync_manager, app_version, install_info,
                              on_progress, options);
    } catch (const std::exception& e) {
        migration_log(std::string("Migration V1 interrompue : ") + e.what(),
                      logging::Level::Warning);
        return {false, V1MigrationIssue::Configure, "Échec de la configuration initiale.", false};
    }
}

}  // namespace migration
