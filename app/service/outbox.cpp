/*
 * Keeps requests on disk as encrypted files, one per request, until they are removed or grow too
 * old. keep turns a request into JSON, encrypts it, checks the limits and writes the file, then
 * calls the function given to set_on_kept. A reader takes the list from entries, oldest first, and
 * passes each entry to load and later to remove. The folder is the real state: count_ only
 * remembers what the last scan or write found, and the mutex guards it together with the callback.
 */
#include "service/outbox.h"

#include <QSaveFile>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/data_protection.h"
#include "platform/private_download.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* SUFFIX = ".vlrq";
constexpr const char* REFUSED_PREFIX = "Votre demande n’a pas pu être conservée : ";
constexpr const char* CALL_HOTLINE = " Appelez la hotline ou réessayez plus tard.";

std::int64_t to_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string refused(const std::string& why) {
    return std::string(REFUSED_PREFIX) + why + CALL_HOTLINE;
}

// "<creation time, 16 digits>-<request id>.vlrq": the names sort oldest first.
std::string file_name(const KeptRequest& request) {
    // The padding makes text order equal time order: 1700000000000 has 13 digits and becomes
    // "0001700000000000". Without it "999" would sort after "1000". A negative time is raised to
    // 0, since a minus sign would break both the order and time_of_name.
    std::string ms = std::to_string(std::max<std::int64_t>(0, request.created_ms));
    if (ms.size() < 16) ms.insert(0, 16 - ms.size(), '0');
    return ms + "-" + request.request_id + SUFFIX;
}

// Reads back the time file_name wrote, for files whose content cannot be read. A name that does
// not start with a number gives 0, which remove_expired then treats as very old.
std::int64_t time_of_name(const fs::path& file) {
    const std::string name = file.filename().string();
    try {
        return std::stoll(name.substr(0, name.find('-')));
    } catch (...) {
        return 0;
    }
}

// Request ids are ours: letters, digits and dashes only (they go into a header and a file name).
bool plain_id(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    });
}

// The picture goes in as Base64 because JSON text cannot hold raw bytes. The button is stored as
// its original record, which from_json parses again.
json_fields::Json to_json(const KeptRequest& r) {
    return json_fields::Json{{"client_number", r.identity.client_number},
                             {"distributor_id", r.identity.distributor_id},
                             {"service_address", r.identity.service_address},
                             {"request_id", r.request_id},
                             {"created_ms", r.created_ms},
                             {"button", r.button.record},
                             {"description", r.description},
                             {"first_name", r.first_name},
                             {"host_name", r.host_name},
                             {"screenshot", r.screenshot_png.toBase64().toStdString()}};
}

std::optional<KeptRequest> from_json(const json_fields::Json& j) {
    if (!j.is_object()) return std::nullopt;
    KeptRequest r;
    r.identity.client_number = json_fields::as_text(json_fields::field(j, "client_number"));
    r.identity.distributor_id = json_fields::as_int(json_fields::field(j, "distributor_id"), 0);
    r.identity.service_address = json_fields::as_text(json_fields::field(j, "service_address"));
    r.request_id = json_fields::as_text(json_fields::field(j, "request_id"));
    r.created_ms = json_fields::as_int(json_fields::field(j, "created_ms"), 0);
    const json_fields::Json& button = json_fields::field(j, "button");
    r.button = records::parse_action_button(button);
    r.description = json_fields::as_text(json_fields::field(j, "description"));
    r.first_name = json_fields::as_text(json_fields::field(j, "first_name"));
    r.host_name = json_fields::as_text(json_fields::field(j, "host_name"));
    // Strict decoding: by default Qt skips invalid characters and would return a damaged picture.
    // A picture that fails here is dropped while the request itself is still loaded.
    const auto png = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(json_fields::as_text(json_fields::field(j, "screenshot"))),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (png) r.screenshot_png = png.decoded;
    if (!plain_id(r.request_id) || !button.is_object() || r.description.empty())
        return std::nullopt;
    return r;
}

}  // namespace

Outbox::Outbox(fs::path folder, fs::path key_dir, Clock clock, Limits limits)
    : folder_(std::move(folder)),
      key_dir_(std::move(key_dir)),
      clock_(std::move(clock)),
      limits_(limits) {}

std::chrono::system_clock::time_point Outbox::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

KeptRequest Outbox::new_request() const {
    KeptRequest r;
    r.request_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    r.created_ms = to_ms(now());
    return r;
}

// The folder for the user alone (0700, or an access list for the user on Windows).
fs::path Outbox::ensure_folder(std::string& error) const {
    return platform::private_download_dir(error, folder_);
}

// Callers hold the mutex. A folder that does not exist yet gives an empty list instead of an
// exception, and the suffix test passes over files that are not finished entries.
std::vector<Outbox::Entry> Outbox::scan() const {
    std::vector<Entry> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != SUFFIX) continue;
        found.push_back({it->path(), static_cast<std::uint64_t>(it->file_size(ec))});
    }
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.file.filename() < b.file.filename(); });
    return found;
}

Outbox::KeepResult Outbox::keep(const KeptRequest& request) {
    if (!plain_id(request.request_id)) return {false, refused("identifiant de demande invalide.")};
    std::string error;
    if (ensure_folder(error).empty()) return {false, refused(error + ".")};
    const std::optional<std::string> blob =
        platform::protect_secret(to_json(request).dump(), key_dir_);
    if (!blob) return {false, refused("chiffrement indisponible.")};

    // Encryption is done before the lock, so it does not hold up other callers. The scan, both
    // limit checks and the write stay under one lock, otherwise two threads could both take the
    // last free place.
    std::unique_lock lock(mutex_);
    const std::vector<Entry> present = scan();
    count_ = present.size();
    // The new request is not in this count, hence ">=": with a limit of 20, 19 present files leave
    // room and 20 do not. The byte total below starts with the new blob, hence ">".
    if (present.size() >= limits_.max_requests)
        return {false, refused(std::to_string(limits_.max_requests) +
                               " demandes attendent déjà leur envoi.")};
    std::uint64_t total = blob->size();
    for (const Entry& e : present) total += e.bytes;
    if (total > limits_.max_bytes)
        return {false, refused("les demandes en attente occupent déjà toute la place prévue (" +
                               std::to_string(limits_.max_bytes / (1024 * 1024)) + " Mo).")};
    // Written whole under a temporary name, flushed, then renamed: never half an entry.
    QSaveFile file(QString::fromStdWString((folder_ / file_name(request)).wstring()));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(blob->data(), static_cast<qint64>(blob->size())) !=
            static_cast<qint64>(blob->size()) ||
        !file.commit())
        return {false, refused("écriture impossible.")};
    ++count_;
    // Copied while locked, so a set_on_kept on another thread cannot replace the function while it
    // runs.
    const std::function<void()> on_kept = on_kept_;
    lock.unlock();  // the callback takes the sender's own lock
    if (on_kept) on_kept();
    return {true, ""};
}

void Outbox::set_on_kept(std::function<void()> on_kept) {
    std::lock_guard lock(mutex_);
    on_kept_ = std::move(on_kept);
}

std::vector<Outbox::Entry> Outbox::entries() {
    std::lock_guard lock(mutex_);
    std::vector<Entry> found = scan();
    count_ = found.size();
    return found;
}

// Takes no lock, so a file removed in the meantime simply gives nullopt. So do an oversized file,
// a failed decryption and unusable content; the file itself is left in place.
std::optional<KeptRequest> Outbox::load(const Entry& entry) const {
    std::error_code ec;
    const auto size = fs::file_size(entry.file, ec);
    // Checked before the buffer is allocated, since its size comes straight from the file.
    if (ec || size > MAX_ENTRY_BYTES) return std::nullopt;
    std::ifstream in(entry.file, std::ios::binary);
    std::string blob(static_cast<std::size_t>(size), '\0');
    if (!in.read(blob.data(), static_cast<std::streamsize>(blob.size()))) return std::nullopt;
    const std::optional<std::string> plain = platform::unprotect_secret(blob, key_dir_);
    if (!plain) return std::nullopt;
    // Parsing without exceptions turns bad text into a discarded value, which from_json rejects
    // because it is not an object.
    return from_json(json_fields::Json::parse(*plain, nullptr, false));
}

// False when the file was already gone or could not be deleted, so of two callers removing the
// same entry only one gets true.
bool Outbox::remove(const Entry& entry) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    const bool removed = fs::remove(entry.file, ec);
    // Counted again rather than decremented, which stays right when nothing was deleted.
    count_ = scan().size();
    return removed;
}

// Holds no lock of its own, because entries and remove each take the mutex.
std::vector<KeptRequest> Outbox::remove_expired() {
    std::vector<KeptRequest> expired;
    const std::int64_t limit =
        to_ms(now()) - std::chrono::duration_cast<std::chrono::milliseconds>(MAX_AGE).count();
    for (const Entry& e : entries()) {
        const std::optional<KeptRequest> r = load(e);
        // An unreadable entry still ages, by the time in its name, so it cannot occupy a place
        // forever.
        const std::int64_t created = r ? r->created_ms : time_of_name(e.file);
        if (created >= limit) continue;
        // Only entries really deleted are reported. An unreadable one is returned as a blank
        // request with an empty id, so the length of the list still equals the number of files
        // removed.
        if (remove(e)) expired.push_back(r.value_or(KeptRequest{}));
    }
    return expired;
}

// Works from one listing: a request kept after it was taken stays, and a file that cannot be
// deleted is not counted.
std::size_t Outbox::discard_all() {
    std::size_t removed = 0;
    for (const Entry& e : entries())
        if (remove(e)) ++removed;
    return removed;
}

// Answers from memory without reading the folder, so a change made there from outside shows only
// after the next scan.
std::size_t Outbox::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}
