/*
 * Keeps the received requests in an SQLite table and their screenshots as PNG files. open must
 * succeed before requests can be recorded. add inserts the row first, because the screenshot file
 * is named after the row id, then updates that row with the outcome. list turns rows back into
 * JSON, and clear empties both the table and the folder. One mutex guards add, list and clear, so
 * they can be called from several server threads.
 */
#include "request_store.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <fstream>

namespace standin {
namespace {

std::string now_iso() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // gmtime_r gives UTC, which the literal Z in the format states, and writes to a local struct
    // instead of a buffer shared between threads.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Owns one prepared statement and finalizes it on scope exit. If preparing fails, `stmt` stays
// null: stepping it returns an error and finalizing it does nothing.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    void bind(int i, const std::string& s) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once; callers pass temporaries that are
        // gone before the statement runs. Parameters count from 1, result columns from 0.
        sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        // SQL NULL becomes "". The explicit length keeps text that contains zero bytes whole.
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : "";
    }
};

// Rows from an earlier run in the same folder are kept. AUTOINCREMENT stops ids from being reused
// after clear(), so a screenshot name does not come back for another request.
const char SCHEMA[] =
    "CREATE TABLE IF NOT EXISTS requests ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT, method TEXT, path TEXT,"
    " query TEXT, body TEXT, failure TEXT, screenshot_file TEXT, screenshot_error TEXT)";

}  // namespace

bool decode_base64(const std::string& text, std::string* out) {
    out->clear();
    unsigned buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        else
            return false;
        if (padding) return false;  // data after padding
        // Collects 6 bits per character and emits a byte once 8 are there. "TWE=" gives 19, 22 and
        // 4: after 12 bits "M" leaves with 4 bits over, after 10 bits "a" leaves with 2 over.
        // Older bits in the buffer do no harm, as the mask keeps just the wanted byte.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // A complete text leaves 0, 2 or 4 bits. Six left over means a lone last character, which
    // cannot form a byte, so "A" is refused.
    return padding <= 2 && bits < 6;
}

RequestStore::RequestStore(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

RequestStore::~RequestStore() {
    if (db_) sqlite3_close(db_);
}

bool RequestStore::open(std::string* error) {
    std::error_code ec;
    // This also creates the data folder above it, which must exist before SQLite can create its
    // file there.
    std::filesystem::create_directories(screenshot_dir(), ec);
    if (ec) {
        *error = "cannot create " + screenshot_dir().string() + ": " + ec.message();
        return false;
    }
    const std::string file = (data_dir_ / "requests.sqlite").string();
    // SQLite usually hands back a handle even when opening fails; it stays in db_ and the
    // destructor closes it.
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        *error = "cannot open " + file;
        return false;
    }
    char* msg = nullptr;
    if (sqlite3_exec(db_, SCHEMA, nullptr, nullptr, &msg) != SQLITE_OK) {
        *error = msg ? msg : "schema";
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// Called by add with the mutex held. Each failure returns a reason in `error` and leaves
// `attached` false.
StoredScreenshot RequestStore::save_screenshot(long long id, const Json& body) {
    StoredScreenshot shot;
    const Json value = body.is_object() ? body.value("screenshot", Json()) : Json();
    if (!value.is_string() || value.get<std::string>().empty()) {
        shot.error = "Aucune capture d'écran reçue.";
        return shot;
    }
    std::string png;
    // rfind with position 0 is a prefix test for the PNG signature; the rest of the picture is not
    // examined.
    if (!decode_base64(value.get<std::string>(), &png) || png.rfind("\x89PNG\r\n\x1a\n", 0) != 0) {
        shot.error = "Capture d'écran illisible (PNG base64 attendu).";
        return shot;
    }
    shot.file = std::to_string(id) + ".png";
    std::ofstream out(screenshot_dir() / shot.file, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out) {
        // Cleared so that the row does not name a file that was not written properly.
        shot.file.clear();
        shot.error = "Capture d'écran non enregistrée.";
        return shot;
    }
    shot.attached = true;
    return shot;
}

long long RequestStore::add(const std::string& path, const std::string& method, const Json& query,
                            const Json& body, const std::string& raw_body,
                            const std::string& failure, StoredScreenshot* shot) {
    // Held to the end, so that sqlite3_last_insert_rowid refers to this insert and not to one from
    // another thread.
    std::lock_guard lock(mutex_);
    if (!db_) return 0;
    Statement insert(db_,
                     "INSERT INTO requests (received_at, method, path, query, body, failure)"
                     " VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, now_iso());
    insert.bind(2, method);
    insert.bind(3, path);
    insert.bind(4, query.dump());
    // A null body falls back to the received text, which keeps unparsable input visible in list().
    insert.bind(5, body.is_null() ? raw_body : body.dump());
    insert.bind(6, failure);
    if (sqlite3_step(insert.stmt) != SQLITE_DONE) return 0;
    const long long id = sqlite3_last_insert_rowid(db_);
    // The key alone is enough: an empty or non-text value is recorded with its error. Without the
    // key, `shot` is left as the caller passed it.
    if (body.is_object() && body.contains("screenshot")) {
        StoredScreenshot saved = save_screenshot(id, body);
        Statement update(
            db_, "UPDATE requests SET screenshot_file = ?, screenshot_error = ? WHERE id = ?");
        update.bind(1, saved.file);
        update.bind(2, saved.error);
        sqlite3_bind_int64(update.stmt, 3, id);
        sqlite3_step(update.stmt);
        if (shot) *shot = saved;
    }
    return id;
}

Json RequestStore::list(const std::string& path) const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    if (!db_) return out;
    // ?1 appears twice but is bound once; an empty path makes the first condition true for every
    // row.
    Statement select(db_,
                     "SELECT id, received_at, method, path, query, body, failure, screenshot_file,"
                     " screenshot_error FROM requests WHERE (?1 = '' OR path = ?1) ORDER BY id");
    select.bind(1, path);
    while (sqlite3_step(select.stmt) == SQLITE_ROW) {
        Json row = Json::object();
        row["id"] = sqlite3_column_int64(select.stmt, 0);
        row["received_at"] = select.text(1);
        row["method"] = select.text(2);
        row["path"] = select.text(3);
        row["query"] = Json::parse(select.text(4), nullptr, false);
        const std::string body = select.text(5);
        Json parsed = body.empty() ? Json() : Json::parse(body, nullptr, false);
        // Text that is not JSON is returned as a plain string, and an empty body as null.
        row["body"] = parsed.is_discarded() ? Json(body) : parsed;
        row["failure"] = select.text(6);
        if (const std::string file = select.text(7); !file.empty()) {
            row["screenshot_file"] = (screenshot_dir() / file).string();
            row["screenshot_url"] = "/screenshots/" + file;
        }
        if (const std::string err = select.text(8); !err.empty()) row["screenshot_error"] = err;
        out.push_back(std::move(row));
    }
    return out;
}

void RequestStore::clear() {
    std::lock_guard lock(mutex_);
    if (db_) sqlite3_exec(db_, "DELETE FROM requests", nullptr, nullptr, nullptr);
    std::error_code ec;
    // With the error code passed in, a missing folder gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(screenshot_dir(), ec)) {
        std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace standin
