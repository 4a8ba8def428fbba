/*
 * Finds the site's server in the host software's INI file, then reads or publishes the shared
 * configuration file on that server's share. A publication checks the slug and client number once,
 * writes the local copy, then looks up the server name, builds the share folder from it and writes
 * there on a detached thread with a time limit. The reading side goes the other way: file to text,
 * text to INI document, document to two validated values. The site paths, the folder test and the
 * write limit are process-wide settings behind one mutex, copied out before any slow work starts.
 */
#include "migration/server_share.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>

#include "core/ini_reader.h"
#include "core/json_fields.h"
#include "migration/migration_log.h"
#include "platform/path_trust.h"
#include "platform/paths.h"
#include "platform/site_paths.h"
#include "platform/thread_name.h"

namespace migration {
namespace {

// Guards the three settings below. It is not recursive, and readers hold it just long enough to
// copy a value: holding it during share access would block every other caller for as long as the
// share hangs.
std::mutex g_mutex;
// Empty means the defaults, which are then computed afresh at each call of site_paths().
std::optional<SitePaths> g_site_override;
std::function<bool(const std::filesystem::path&)> g_dir_test;
double g_share_write_timeout_s = SERVER_SHARE_CHECK_TIMEOUT_SEC;

// Failed covers both a thread that could not start and work that threw. Timeout says nothing about
// the outcome: the work may still complete later.
enum class Limited { Done, Failed, Timeout };

// Runs `work` on a detached thread and waits for it at most max(0.5, timeout_sec) s. Past that
// the thread is abandoned: it owns what it uses and ends on its own.
Limited run_with_limit(const char* thread_name, std::function<void()> work, double timeout_sec) {
    // Held through a shared_ptr by the waiter and the thread, so whichever ends last frees it. On
    // this function's stack, the mutex would be gone when an abandoned thread finally locks it.
    struct State {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        bool failed = false;
    };
    auto state = std::make_shared<State>();
    const bool started =
        platform::start_detached_thread(thread_name, [state, work = std::move(work)] {
            bool failed = false;
            // An exception cannot cross to the waiting thread, so it becomes a flag. Left
            // uncaught, it would also skip `done`.
            try {
                work();
            } catch (...) {
                failed = true;
            }
            // Taken after the work, not around it: the waiter needs this mutex to start its timed
            // wait. Both flags change under the same lock, so a waiter that sees `done` also sees
            // the matching `failed`.
            std::lock_guard lock(state->mutex);
            state->failed = failed;
            state->done = true;
            state->done_cv.notify_all();
        });
    if (!started) return Limited::Failed;
    // The floor applies to zero and negative limits too: 0 waits 0.5 s, 8.0 waits 8 s.
    const auto wait = std::chrono::duration<double>(std::max(0.5, timeout_sec));
    std::unique_lock lock(state->mutex);
    // The predicate covers work that ended before the wait began, whose notification nobody heard,
    // as well as spurious wake-ups. It is tested once more at the deadline, so work that has just
    // finished counts as finished.
    if (!state->done_cv.wait_for(lock, wait, [&] { return state->done; })) return Limited::Timeout;
    return state->failed ? Limited::Failed : Limited::Done;
}

SitePaths default_site_paths() {
    SitePaths paths;
    // Without these folders both paths stay empty, which the users of the paths take as "nothing
    // there": read_trevani_ini reports no server and the publication skips the local copy.
    // `share_dir` is unset in either case.
    if (platform::has_site_install_folders()) {
        paths.trevani_ini = platform::path_from_utf8(TREVANI_INI);
        paths.local_install_dir = platform::path_from_utf8(LOCAL_INSTALL_DIR);
    }
    return paths;
}

std::string text_of(const std::filesystem::path& p) {
    return platform::path_to_utf8(p);
}

std::string upper_ascii(std::string s) {
    return json_fields::to_upper(std::move(s));
}

// A value is written on one line: a line break inside it would start a new key.
std::string single_line(std::string value) {
    // Replaced one for one, so "a\r\nb" becomes "a", two spaces, "b".
    for (char& c : value)
        if (c == '\r' || c == '\n') c = ' ';
    return value;
}

// A server name is a DNS name (letters, digits, "-" and "_" in dot-separated labels) or an IPv4
// address: nothing that could lead the share path elsewhere ("\\", "/", "@", ":", "*"...).
bool plausible_host_name(const std::string& name) {
    // One to 63 characters: a first one, up to 61 in the middle, a last one. A hyphen can stand
    // neither first nor last, so "-srv" is refused.
    static const std::regex LABEL(R"([A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?)");
    static const std::string OCTET = "(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])";
    static const std::regex IPV4(OCTET + "(\\." + OCTET + "){3}");
    if (name.empty() || name.size() > 253) return false;
    if (std::regex_match(name, IPV4)) return true;
    bool all_digits = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        // Without a further dot the count is far larger than the text, and substr stops at its
        // end. An empty label, as in "a..b" or after the final dot of "SRV01.", fails the pattern.
        const std::string part = name.substr(start, dot - start);
        if (!std::regex_match(part, LABEL)) return false;
        // Stays true only while each label is made of digits alone; one letter, hyphen or
        // underscore anywhere clears it.
        all_digits &= part.find_first_not_of("0123456789") == std::string::npos;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return !all_digits;  // "999.1.1.1" is no address and no name
}

// The file as this program writes it.
std::string velorin_ini_content(const std::string& distributor_slug,
                                const std::string& client_number,
                                const std::string& distributor_name) {
    // The section and the two key names written here are the first ones read_server_configuration
    // looks for; change them on both sides together. Values are normalized here but not validated,
    // which publish_server_bootstrap_ini does beforehand.
    std::string content = "[Velorin]\r\n";
    // Lower-casing may drop a format character: trimmed again so the file reads back the same.
    const std::string slug = json_fields::trim(ini::key_lower(json_fields::trim(distributor_slug)));
    content += "distributor_slug = " + single_line(slug) + "\r\n";
    content += "client_number = " + single_line(normalize_client_number(client_number)) + "\r\n";
    // Optional: the line is left out when the name is blank, and read_server_configuration does
    // not use it.
    const std::string name = json_fields::trim(distributor_name);
    if (!name.empty()) content += "distributor_name = " + single_line(name) + "\r\n";
    return content + "\r\n";
}

// The local copy: in a folder only this user, the system and the administrators may change.
void write_local_copy(const std::filesystem::path& dir, const std::string& slug,
                      const std::string& client, const std::string& name) {
    // A failure ends as a warning in the log and is not returned, so the caller goes on to the
    // share's copy.
    std::string error;
    if (platform::write_into_protected_folder(dir, SERVER_CONFIG_FILE,
                                              velorin_ini_content(slug, client, name), error)) {
        migration_log("Fichier " + std::string(SERVER_CONFIG_FILE) +
                      " écrit : " + text_of(dir / SERVER_CONFIG_FILE));
        return;
    }
    migration_log("Copie locale " + std::string(SERVER_CONFIG_FILE) + " non écrite : " + error,
                  logging::Level::Warning);
}

std::string first_value(const ini::Document& doc, const std::string& section,
                        std::initializer_list<const char*> keys) {
    // The order of `keys` is the priority. A key that is present but blank is passed over, so a
    // blank "distributor_slug" followed by a filled "slug" yields the latter.
    for (const char* key : keys) {
        if (auto v = doc.get(section, key)) {
            std::string t = json_fields::trim(*v);
            if (!t.empty()) return t;
        }
    }
    return {};
}

}  // namespace

// Returns a copy made under the lock, so a later set_site_paths does not change what a caller
// already holds.
SitePaths site_paths() {
    std::lock_guard lock(g_mutex);
    return g_site_override ? *g_site_override : default_site_paths();
}

void set_site_paths(SitePaths paths) {
    std::lock_guard lock(g_mutex);
    g_site_override = std::move(paths);
}

void reset_site_paths() {
    std::lock_guard lock(g_mutex);
    g_site_override.reset();
}

std::filesystem::path share_path(const std::string& share_root) {
    SitePaths paths = site_paths();
    // `share_dir` runs on the copy, with the mutex released, so a replacement may itself call the
    // functions of this file that lock it.
    return paths.share_dir ? paths.share_dir(share_root) : platform::path_from_utf8(share_root);
}

std::string normalize_client_number(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that the bytes of multi-byte characters compare as 0x80 and above instead
        // of as negative numbers.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The range from tab to carriage return also takes in line feed, vertical tab and form
        // feed: " 12 ab\t" ends as "12AB".
        if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
        // No-break spaces (U+00A0, U+202F) come with numbers pasted from French documents.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
            ++i;
            continue;
        }
        if (c == 0xE2 && text.compare(i, 3, "\xE2\x80\xAF") == 0) {
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return upper_ascii(out);
}

// Expects the output of normalize_client_number: lower-case letters and spaces do not match, and
// neither does an empty text.
bool is_valid_client_number(const std::string& normalized) {
    static const std::regex PATTERN("^[A-Z0-9]{1,20}$");
    return std::regex_match(normalized, PATTERN);
}

std::optional<std::string> extract_server_name_from_trevani_line(const std::string& line) {
    const std::string trimmed = json_fields::trim(line);
    static const std::string KEY = "ORDINATEURSERVEUR=";
    // substr stops at the end of a short line, which then simply differs from the key. A space
    // before "=" makes the line differ too.
    if (upper_ascii(trimmed.substr(0, KEY.size())) != KEY) return std::nullopt;
    const std::string rest = json_fields::trim(trimmed.substr(KEY.size()));
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = rest.find(',', start);
        std::string piece = json_fields::trim(rest.substr(start, comma - start));
        // Empty fields do not count: "POSTE3,,SRV01" still gives SRV01, whereas "POSTE3," has a
        // single field and names no server.
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    return pieces[1];
}

std::optional<std::string> extract_server_name(const std::string& line) {
    return extract_server_name_from_trevani_line(line);
}

std::optional<HostRecord> read_trevani_ini() {
    return read_trevani_ini(site_paths().trevani_ini);
}

std::optional<HostRecord> read_trevani_ini(const std::filesystem::path& path) {
    std::error_code ec;
    // The empty path is the default where the site folders do not exist. With the error code, a
    // path that cannot be examined counts as absent instead of throwing.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        migration_log("trevani.ini absent : " + text_of(path), logging::Level::Debug);
        return std::nullopt;
    }
    // The host software's file sits where any local user may plant one: its value is read only
    // when it and its folder belong to a trusted account, through the handle that was checked.
    const platform::TrustedRead read = platform::read_trusted_file(path, ini::MAX_FILE_BYTES);
    if (read.status == platform::TrustedRead::Status::Refused) {
        migration_log(
            "trevani.ini non fiable, ignoré : " + text_of(path) + " (" + read.reason + ")",
            logging::Level::Warning);
        return std::nullopt;
    }
    if (read.status != platform::TrustedRead::Status::Read) {
        migration_log("Lecture trevani.ini impossible : " + read.reason, logging::Level::Warning);
        return std::nullopt;
    }
    const std::optional<std::string> bytes = read.bytes;
    // Invalid bytes are replaced instead of failing the read, so an oddly encoded line elsewhere
    // does not hide the server name. read_server_configuration is stricter and refuses such text.
    const std::string text = ini::utf8_replace_invalid(ini::skip_bom(*bytes));
    std::size_t start = 0;
    while (start < text.size()) {
        // Either character ends a line, so "\r\n" yields an extra empty line, which names no
        // server.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (auto name = extract_server_name_from_trevani_line(text.substr(start, end - start))) {
            // The first line that names a server decides: an implausible name ends the search, and
            // later lines are not tried. The name goes into a network path, so this check must
            // come before it is returned.
            if (!plausible_host_name(*name)) {
                migration_log("Nom de serveur Trevani ignoré : " + *name, logging::Level::Warning);
                return std::nullopt;
            }
            migration_log("Serveur Trevani détecté : " + *name);
            return HostRecord{*name, path};
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string server_share_root(const std::string& server_name) {
    return "\\\\" + server_name + "\\" + SERVER_SHARE_FOLDER;
}

void set_dir_test_for_tests(std::function<bool(const std::filesystem::path&)> test) {
    std::lock_guard lock(g_mutex);
    g_dir_test = std::move(test);
}

Result<bool> is_dir_with_timeout(const std::filesystem::path& path, double timeout_sec) {
    std::function<bool(const std::filesystem::path&)> test;
    {
        // Copied under the lock and run outside it: a test that hangs then leaves the other
        // settings reachable.
        std::lock_guard lock(g_mutex);
        test = g_dir_test;
    }
    if (!test) {
        test = [](const std::filesystem::path& p) {
            std::error_code ec;  // an unreachable share is "not a folder", as for any path
            return std::filesystem::is_directory(p, ec);
        };
    }
    // Shared with the probe thread, which may store its answer long after this function has
    // returned on a timeout.
    auto answer = std::make_shared<std::atomic<bool>>(false);
    const Limited run = run_with_limit(
        "ServerShareProbe", [answer, path, test] { answer->store(test(path)); }, timeout_sec);
    if (run == Limited::Timeout) return Error{ErrorKind::Unreachable, "Délai dépassé."};
    if (run == Limited::Failed) return Error{ErrorKind::Failed, "Test du dossier en erreur."};
    // Reached only when the test ended normally, so false means "not a folder", distinct from the
    // two errors above.
    return answer->load();
}

void set_share_write_timeout_for_tests(double seconds) {
    std::lock_guard lock(g_mutex);
    g_share_write_timeout_s = seconds > 0 ? seconds : SERVER_SHARE_CHECK_TIMEOUT_SEC;
}

Result<ServerConfiguration> read_server_configuration(const std::filesystem::path& unc_root) {
    const std::filesystem::path file = unc_root / SERVER_CONFIG_FILE;
    std::error_code ec;
    // Runs on the caller's thread without a time limit; is_dir_with_timeout is the bounded test of
    // a share.
    if (!std::filesystem::is_regular_file(file, ec)) {
        migration_log(std::string(SERVER_CONFIG_FILE) + " introuvable sur " + text_of(unc_root));
        return Error{ErrorKind::Failed, "Fichier de configuration serveur introuvable."};
    }
    // Every workstation of the site reads (and its users write) this one file: whoever owns it,
    // it is read when no link stands on its path, through the checked handle, and bounded. Its
    // two values are checked below like any other input.
    const platform::TrustedRead read =
        platform::read_trusted_file(file, ini::MAX_FILE_BYTES, platform::ReadProof::NoLink);
    // Gives the caller the same error as a missing file; only the log tells the two apart.
    if (read.status == platform::TrustedRead::Status::Refused) {
        migration_log(
            std::string(SERVER_CONFIG_FILE) + " serveur non fiable, ignoré : " + read.reason,
            logging::Level::Warning);
        return Error{ErrorKind::Failed, "Fichier de configuration serveur introuvable."};
    }
    // Carries the reason of whichever stage failed: the read, the UTF-8 check or the parser.
    std::string problem = read.reason;
    ini::ParseResult parsed;
    if (read.status == platform::TrustedRead::Status::Read) {
        if (!ini::is_valid_utf8(read.bytes)) {
            problem = "texte qui n'est pas de l'UTF-8";
        } else {
            parsed = ini::parse(read.bytes);
            problem = parsed.error;
        }
    }
    if (!parsed.ok) {
        migration_log("Lecture " + std::string(SERVER_CONFIG_FILE) + " serveur invalide : " +
                          (problem.empty() ? "lecture impossible" : problem),
                      logging::Level::Warning);
        return Error{ErrorKind::Invalid, "Fichier de configuration serveur invalide."};
    }
    const ini::Document& doc = parsed.doc;
    // A file without the section header is still accepted, its keys being looked up in the default
    // section.
    const std::string section = doc.has_section("Velorin") ? "Velorin" : ini::DEFAULT_SECTION;
    const std::string slug = first_value(doc, section, {"distributor_slug", "distributor", "slug"});
    const std::string raw_client = first_value(doc, section, {"client_number", "client_code"});
    if (slug.empty())
        return Error{ErrorKind::Invalid, "Distributeur absent dans la configuration serveur."};
    // Normalized before it is checked, so a hand-typed "12 ab" is accepted as "12AB".
    const std::string client = normalize_client_number(raw_client);
    if (!is_valid_client_number(client))
        return Error{ErrorKind::Invalid, "Code client absent ou invalide sur le serveur."};
    // The number is passed apart from the text so that the general log can mask it; joined into
    // the message, it would appear there in full.
    migration_log_with_client("Config serveur : distributeur=" + slug + ", client=", client, "");
    return ServerConfiguration{ini::key_lower(slug), client};
}

bool write_velorin_ini(const std::filesystem::path& target_dir, const std::string& distributor_slug,
                       const std::string& client_number, const std::string& distributor_name) {
    // A link or junction planted on the way would carry the file elsewhere.
    for (const platform::EntryFacts& part : platform::path_facts(target_dir).chain) {
        if (!part.is_link) continue;
        migration_log("Écriture " + std::string(SERVER_CONFIG_FILE) + " refusée (" +
                          text_of(target_dir) + ") : lien ou jonction sur le chemin : " + part.path,
                      logging::Level::Debug);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(target_dir, ec);
    if (ec) {
        migration_log("Création dossier impossible " + text_of(target_dir) + " : " + ec.message(),
                      logging::Level::Debug);
        return false;
    }
    const std::filesystem::path file = target_dir / SERVER_CONFIG_FILE;
    const std::string content =
        velorin_ini_content(distributor_slug, client_number, distributor_name);

    // Cleared first and saved right after the opening: an older error would otherwise be reported
    // as the cause, and later calls may change the value.
    errno = 0;
    // Binary keeps the "\r\n" of the content as it is, where Windows text mode would write
    // "\r\r\n". Truncation leaves no tail of a longer previous file.
    std::ofstream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
    const int open_errno = errno;
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a full disk or a lost share may show up only here; the stream
    // is therefore tested after it, not after the write.
    if (out) out.close();
    if (!out) {
        const std::string reason =
            open_errno ? std::generic_category().message(open_errno) : "écriture interrompue";
        migration_log("Écriture " + std::string(SERVER_CONFIG_FILE) + " impossible (" +
                          text_of(file) + ") : " + reason,
                      logging::Level::Debug);
        return false;
    }
    migration_log("Fichier " + std::string(SERVER_CONFIG_FILE) + " écrit : " + text_of(file));
    return true;
}

void publish_server_bootstrap_ini(const std::string& distributor_slug,
                                  const std::string& client_number,
                                  const std::string& distributor_name) {
    try {
        const std::string slug = ini::key_lower(json_fields::trim(distributor_slug));
        const std::string client = normalize_client_number(client_number);
        // Stops before anything is written, so invalid data leaves the existing files as they are.
        // "12-34", for example, is refused for its hyphen.
        if (slug.empty() || !is_valid_client_number(client)) {
            migration_log("Publication Velorin.ini ignorée : données invalides.",
                          logging::Level::Debug);
            return;
        }
        const SitePaths paths = site_paths();
        // Done first, so the local copy does not depend on a server being named or on its share
        // answering.
        if (!paths.local_install_dir.empty())
            write_local_copy(paths.local_install_dir, slug, client, distributor_name);
        if (auto host = read_trevani_ini(paths.trevani_ini)) {
            // A share that hangs must not hold the bootstrap (at start-up, before any window):
            // the write gets the share test's limit and is abandoned past it.
            const std::filesystem::path dir = share_path(server_share_root(host->server_name));
            double limit;
            {
                // Released before the wait, which may last the whole limit.
                std::lock_guard lock(g_mutex);
                limit = g_share_write_timeout_s;
            }
            const Limited run = run_with_limit(
                "ServerShareWrite",
                [dir, slug, client, name = distributor_name] {
                    write_velorin_ini(dir, slug, client, name);
                },
                limit);
            // Only the timeout needs a line here, since write_velorin_ini logs its own failures.
            // The abandoned thread may still complete the file afterwards.
            if (run == Limited::Timeout)
                migration_log("Écriture " + std::string(SERVER_CONFIG_FILE) +
                                  " abandonnée sur le partage (délai dépassé) : " + text_of(dir),
                              logging::Level::Warning);
        }
    } catch (const std::exception& e) {
        migration_log(std::string("Publication Velorin.ini interrompue : ") + e.what(),
                      logging::Level::Debug);
    } catch (...) {
        migration_log("Publication Velorin.ini interrompue.", logging::Level::Debug);
    }
}

}  // namespace migration
