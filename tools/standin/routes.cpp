#include "routes.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "api_answers.h"
#include "images.h"
#include "request_store.h"
#include "server_state.h"

namespace standin {
namespace {

// Also sent with the "invalid_json" and "raw" switches, so the client sees a JSON type whatever
// the text holds.
const char JSON[] = "application/json; charset=utf-8";

// dump() throws on a string that is not valid UTF-8; the exception handler set in install_routes
// then turns the answer into a 500.
void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), JSON);
}

// Works in one pass, turning "+" into a space and "%XX" into one byte. An incomplete or non-hex
// escape is kept as it stands: "a%20b+c%4" gives "a b c%4".
std::string url_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            // Both digits were checked above, so stoi cannot throw here. Together with the loop's
            // own step, adding 2 skips the three characters of the escape.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Parameters of the URL only (a form body must not pass for a query).
Json query_of(const httplib::Request& req) {
    // Starts as an object, so a request without a query is stored with {} and not with null.
    Json query = Json::object();
    const auto q = req.target.find('?');
    if (q == std::string::npos) return query;
    std::stringstream parts(req.target.substr(q + 1));
    std::string part;
    while (std::getline(parts, part, '&')) {
        if (part.empty()) continue;
        // Only the first "=" splits: "a=b=c" gives "a" the value "b=c". Without "=", substr takes
        // the whole part as the key and the value is "". When a key is repeated, the last value
        // wins.
        const auto eq = part.find('=');
        query[url_decode(part.substr(0, eq))] =
            eq == std::string::npos ? "" : url_decode(part.substr(eq + 1));
    }
    return query;
}

// Escapes both kinds of quote, so the result fits in the attribute values of requests_page as well
// as in its text. Each input character is looked at once, so the ampersands written here are not
// escaped again.
std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Returns false only when the file cannot be opened, and then leaves out untouched. Binary mode
// keeps the bytes of images unchanged on Windows. An empty file gives an empty string and true.
bool read_file(const std::filesystem::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// Applies a failure switch. True when the answer was written (the request ends here).
bool apply_failure(const Services& s, const std::string& key, httplib::Response& res) {
    // This is a copy, so a control command may change or clear the switch while this answer is
    // being written.
    const auto failure = s.state->failure_for(key);
    if (!failure) return false;
    // A stall only delays: after the full wait the result is false and the caller goes on to its
    // normal answer. The 503 is sent only when the server stops during the wait.
    if (failure->mode == "stall") {
        if (!s.state->stall(failure->stall_ms)) {
            send_json(res, 503, Json{{"success", false}, {"error", "Arrêt du service."}});
            return true;
        }
        return false;
    }
    if (failure->mode == "404") {
        res.status = 404;
        res.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
    } else if (failure->mode == "500") {
        res.status = 500;
        res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>",
                        "text/html");
    } else if (failure->mode == "invalid_json") {
        // Status and content type look like a success, so the client meets the error only when it
        // parses the text, which breaks off in the middle.
        res.status = 200;
        res.set_content("<br />\n<b>Fatal error</b>: Uncaught exception {\"success\": tr", JSON);
    } else if (failure->mode == "429" || failure->mode == "503") {
        // The mode is exactly "429" or "503" in this branch, so the conversion cannot fail.
        res.status = std::stoi(failure->mode);
        if (!failure->retry_after.empty()) res.set_header("Retry-After", failure->retry_after);
        res.set_content(failure->mode == "429" ? "Too Many Requests" : "Service Unavailable",
                        "text/plain");
    } else if (failure->mode == "raw") {
        res.status = 200;
        res.set_content(failure->body, JSON);
    } else if (failure->mode == "success_false") {
        const std::string error =
            failure->error.empty() ? "Erreur simulée par le service de test." : failure->error;
        // The HTTP status stays 200; only the "success" field tells the client that the call
        // failed.
        send_json(res, 200, Json{{"success", false}, {"error", error}});
    } else {
        // "throttle" ends up here: it has already acted in read_body, while the body was coming
        // in, and the normal answer follows.
        return false;
    }
    return true;
}

// Gives null both for an empty body and for one that does not parse; handle_api tells the two
// apart by looking at the raw text. The last argument of parse turns exceptions off and yields a
// discarded value instead.
Json parse_body(const std::string& raw) {
    if (raw.empty()) return Json();
    Json body = Json::parse(raw, nullptr, false);
    return body.is_discarded() ? Json() : body;
}

// The request body; under a "throttle" switch it is taken no faster than a slow uplink would
// deliver it (the client's sending then waits on the connection). False when the server stops.
bool read_body(const Services& s, const std::string& key, const httplib::ContentReader& content,
               std::string* body) {
    const auto failure = s.state->failure_for(key);
    // 0 stands for no limit, which is why the control handler never stores a rate below 1.
    const int rate_kbps = failure && failure->mode == "throttle" ? failure->rate_kbps : 0;
    const auto start = std::chrono::steady_clock::now();
    // The reader calls this for each chunk; returning false ends the reading and makes the whole
    // call return false.
    return content([&](const char* data, std::size_t length) {
        body->append(data, length);
        if (rate_kbps <= 0) return true;
        // The time by which everything received so far may have arrived, at 1000 bytes per kB. At
        // 300 kB/s, 60000 bytes are due 60000 * 1000 / 300 = 200000 microseconds, or 200 ms, after
        // the start. Counting from the start and not from the last chunk keeps rounding and slow
        // chunks from adding up.
        const auto due = start + std::chrono::microseconds(body->size() * 1000 / rate_kbps);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            due - std::chrono::steady_clock::now());
        // A chunk that is already late passes at once. Otherwise stall sleeps for the rest, and
        // its false on shutdown stops the reading.
        return wait.count() <= 0 || s.state->stall(static_cast<int>(wait.count()));
    });
}

// The answers a client may ask for again with If-None-Match.
bool versioned(const std::string& key) {
    // Keys come from endpoint_key, so they carry no "/api" prefix.
    return key == "/version" || key == "/client-config" || key == "/client-config.php";
}

// A strong validator of an answer body (FNV-1a, 64 bits).
std::string etag_of(const std::string& body) {
    std::uint64_t hash = 1469598103934665603ULL;
    // The unsigned char keeps bytes above 127 from being sign-extended before the xor. The product
    // wraps modulo 2^64, which is well defined for an unsigned type.
    for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ULL;
    // The text takes 19 bytes: 16 padded hex digits, two quotes and the final zero. The quotes
    // belong to the ETag syntax and are part of what is compared later.
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// Takes the raw body as an argument because the POST route reads it through a content reader,
// whereas the GET route passes req.body.
void handle_api(Services& s, const httplib::Request& req, const std::string& raw_body,
                httplib::Response& res) {
    const std::string key = endpoint_key(req.path);
    const Json query = query_of(req);
    const Json body = req.method == "POST" ? parse_body(raw_body) : Json();
    // Looked up before storing, so that the stored request names the switch in force.
    // "/_control/received" can filter on that name.
    const auto failure = s.state->failure_for(key);
    StoredScreenshot shot;
    // Stored and counted before the switch is applied, so requests answered with a failure show up
    // too, and a stalled one is already listed while it waits.
    const long long id =
        s.store->add(key, req.method, query, body, raw_body, failure ? failure->mode : "", &shot);
    s.state->count_request(key);
    if (apply_failure(s, key, res)) return;
    // The fifth field is true when bytes came in but the parsed body is null; an empty body leaves
    // it false. The id and the screenshot come from the store, so add() has to run first.
    ApiCall call{key, req.method, query, body, !raw_body.empty() && body.is_null(), id, shot};
    const ApiAnswer answer = answer_api(s.state->seed(), call);
    // The root is filled in before the ETag is computed, so the tag covers the text that is really
    // sent.
    const Json out = with_root(answer.body, s.root);
    // Only a plain 200 to a GET gets a tag. With ETags switched off, If-None-Match is ignored and
    // the full answer goes out.
    if (answer.status == 200 && req.method == "GET" && s.state->etags() && versioned(key)) {
        const std::string etag = etag_of(out.dump());
        res.set_header("ETag", etag);
        // An exact match with a single tag. The ETag header is already set at this point, so the
        // 304 carries it as well.
        if (req.get_header_value("If-None-Match") == etag) {
            res.status = 304;
            return;
        }
    }
    send_json(res, answer.status, out);
}

void serve_file_from(const Services& s, const std::filesystem::path& dir, const std::string& name,
                     const std::string& content_type, const httplib::Request& req,
                     httplib::Response& res) {
    // The switch is keyed by the full path, such as "/static/a.png", so each file can fail on its
    // own. These requests are neither stored nor counted.
    if (apply_failure(s, req.path, res)) return;
    std::string bytes;
    // The name is checked first, so one that is refused never reaches the disk. A refused name and
    // an unreadable file get the same 404.
    if (!safe_file_name(name) || !read_file(dir / name, &bytes)) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    res.set_content(bytes, content_type);
}

// Takes its bytes from ServerState and not from a directory. The request is stored before its
// switch is applied, as in handle_api, but does not enter the per-second counts.
void handle_download(Services& s, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const auto failure = s.state->failure_for(req.path);
    s.store->add(req.path, req.method, query_of(req), Json(), "", failure ? failure->mode : "",
                 nullptr);
    if (apply_failure(s, req.path, res)) return;
    const auto bytes = safe_file_name(name) ? s.state->download(name) : std::nullopt;
    if (!bytes) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    res.set_content(*bytes, "application/octet-stream");
}

// Puts the root in front of the screenshot paths in the store's rows. An empty path is passed on
// as it is, because endpoint_key would turn it into "/", which is a key of its own.
Json received_with_urls(const Services& s, const std::string& path) {
    Json list = s.store->list(path.empty() ? "" : endpoint_key(path));
    for (auto& row : list) {
        if (row.contains("screenshot_url")) {
            row["screenshot_url"] = s.root + row["screenshot_url"].get<std::string>();
        }
    }
    return list;
}

std::string requests_page(const Services& s) {
    const Json list = received_with_urls(s, "");
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
            "<title>Velorin2 stand-in</title><style>body{font-family:sans-serif;"
            "background:#f8fafc;color:#1f2937}table{border-collapse:collapse}td,th{border:1px "
            "solid #dbe4ef;padding:4px 8px;vertical-align:top}img{max-width:320px}</style>"
            "</head><body>\n<h1>Requêtes reçues</h1>\n";
    html << "<p>" << list.size()
         << " requête(s)</p>\n<table>\n<tr><th>#</th><th>Reçue</th>"
            "<th>Chemin</th><th>Client</th><th>Prénom</th><th>Description</th>"
            "<th>Capture</th></tr>\n";
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const Json& row = *it;
        const Json& body = row["body"];
        // A body that is not an object, such as the null of a GET, gives empty cells. The
        // contains() test is needed because operator[] on a const object must not be used with a
        // missing key. Strings are shown without their JSON quotes, other values as JSON text.
        auto text = [&](const char* k) {
            if (!body.is_object() || !body.contains(k)) return std::string();
            const Json& v = body[k];
            return html_escape(v.is_string() ? v.get<std::string>() : v.dump());
        };
        html << "<tr class=\"request\" id=\"request-" << row["id"].get<long long>() << "\"><td>"
             << row["id"].get<long long>() << "</td><td>"
             << html_escape(row["received_at"].get<std::string>()) << "</td><td>"
             << html_escape(row["method"].get<std::string>()) << " "
             << html_escape(row["path"].get<std::string>()) << "</td><td>" << text("client_code")
             << "</td><td>" << text("firstname") << "</td><td>" << text("description")
             << "</td><td>";
        // A row shows the picture, the reason it could not be kept, or an empty cell when it has
        // neither field.
        if (row.contains("screenshot_url")) {
            const std::string url = html_escape(row["screenshot_url"].get<std::string>());
            html << "<a href=\"" << url << "\"><img src=\"" << url << "\" alt=\"capture\"></a>";
        } else if (row.contains("screenshot_error")) {
            html << html_escape(row["screenshot_error"].get<std::string>());
        }
        html << "</td></tr>\n";
    }
    html << "</table>\n</body></html>\n";
    return html.str();
}

// Control body: a JSON object, or an empty body for commands without arguments.
bool control_body(const httplib::Request& req, httplib::Response& res, Json* out) {
    *out = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    // Other valid JSON, such as an array, passes this test. Handlers that then call value() on it
    // get an exception, which is answered with a 500; the same happens when a field has the wrong
    // type.
    if (out->is_discarded()) {
        send_json(res, 400, Json{{"ok", false}, {"error", "invalid JSON body"}});
        return false;
    }
    return true;
}

void install_control(httplib::Server& server, Services& s) {
    server.Get("/_control/ping", [&s](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, Json{{"ok", true}, {"root", s.root}});
    });
    server.Post("/_control/failure", [&s](const httplib::Request& req, httplib::Response& res) {
        Json b;
        if (!control_body(req, res, &b)) return;
        const std::string path = b.value("path", std::string());
        // Without a mode the command means "ok", which removes the switch for that path.
        const std::string mode = b.value("mode", std::string("ok"));
        static const char* kModes[] = {"ok",    "404",      "500", "invalid_json", "success_false",
                                       "stall", "throttle", "raw", "429",          "503"};
        // apply_failure ignores a mode it does not know, so a misspelt one is refused here instead
        // of having no effect. A new mode must be added to this list as well as to the code that
        // acts on it.
        if (path.empty() ||
            std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) {
            send_json(res, 400, Json{{"ok", false}, {"error", "path and a known mode required"}});
            return;
        }
        // The values follow the order of the fields in Failure. The rate is raised to at least 1,
        // since read_body takes 0 as unlimited. A Retry-After given as the number 30 becomes "30",
        // while a string is taken without quotes.
        Failure f{mode,
                  b.value("stall_ms", 0),
                  b.value("error", std::string()),
                  b.value("body", std::string()),
                  std::max(1, b.value("rate_kbps", 300)),
                  b.contains("retry_after") ? b["retry_after"].is_string()
                                                  ? b["retry_after"].get<std::string>()
                                                  : b["retry_after"].dump()
                                            : std::string()};
        s.state->set_failure(path, f);
        send_json(res, 200, Json{{"ok", true}, {"path", endpoint_key(path)}, {"mode", mode}});
    });
    server.Post("/_control/etags", [&s](const httplib::Request& req, httplib::Response& res) {
        Json b;
        if (!control_body(req, res, &b)) return;
        // An empty body switches the ETags on, as "enabled" defaults to true.
        s.state->set_etags(b.value("enabled", true));
        send_json(res, 200, Json{{"ok", true}, {"enabled", s.state->etags()}});
    });
    // One handler for GET and POST. A "path" string in the JSON body wins over the one in the
    // query; with neither, the path stays empty and all paths are reported.
    auto rates = [&s](const httplib::Request& req, httplib::Response& res) {
        Json b;
        if (!control_body(req, res, &b)) return;
        std::string path = req.get_param_value("path");
        if (b.is_object() && b.contains("path") && b["path"].is_string()) path = b["path"];
        send_json(res, 200, s.state->request_rates(path));
    };
    server.Get("/_control/rates", rates);
    server.Post("/_control/rates", rates);
    // Goes back to the starting seed and forgets switches, counts, stored requests and downloads
    // set by command. The images are drawn last because they are read from the restored seed.
    server.Post("/_control/reset", [&s](const httplib::Request&, httplib::Response& res) {
        s.state->clear_failures();
        s.state->clear_rates();
        s.state->set_etags(true);
        s.state->restore_initial_seed();
        s.store->clear();
        draw_seed_images(s.state->seed().value("images", Json::object()), s.data_dir / "static");
        send_json(res, 200, Json{{"ok", true}});
    });
    auto received = [&s](const httplib::Request& req, httplib::Response& res) {
        Json b;
        if (!control_body(req, res, &b)) return;
        std::string path = req.get_param_value("path");
        if (b.is_object() && b.contains("path") && b["path"].is_string()) path = b["path"];
        Json list = received_with_urls(s, path);
        // Only the requests a failure switch did (or did not, "") answer: large runs.
        if (b.is_object() && b.contains("failure") && b["failure"].is_string()) {
            // An empty "failure" keeps the rows no switch applied to, "stall" only the stalled
            // ones. Rows are moved out of list, which is replaced right after.
            Json kept = Json::array();
            for (auto& row : list)
                if (row["failure"] == b["failure"]) kept.push_back(std::move(row));
            list = std::move(kept);
        }
        send_json(res, 200, list);
    };
    server.Get("/_control/received", received);
    server.Post("/_control/received", received);
    server.Get("/_control/seed", [&s](const httplib::Request&, httplib::Response& res) {
        send_json(res, 200, s.state->seed());
    });
    server.Post("/_control/seed", [&s](const httplib::Request& req, httplib::Response& res) {
        Json b;
        if (!control_body(req, res, &b)) return;
        // An empty request body has become {} by now, so it passes and installs an empty seed.
        if (!b.is_object()) {
            send_json(res, 400, Json{{"ok", false}, {"error", "seed must be an object"}});
            return;
        }
        // b is copied into the state, so it can still be read for the images below.
        s.state->set_seed(b);
        draw_seed_images(b.value("images", Json::object()), s.data_dir / "static");
        send_json(res, 200, Json{{"ok", true}});
    });
    server.Post("/_control/version", [&s](const httplib::Request& req, httplib::Response& res) {
        Json b;
        if (!control_body(req, res, &b)) return;
        s.state->set_version_manifest(b.value("channel", std::string()),
                                      b.value("manifest", Json::object()));
        send_json(res, 200, Json{{"ok", true}});
    });
    server.Post("/_control/download", [&s](const httplib::Request& req, httplib::Response& res) {
        Json b;
        if (!control_body(req, res, &b)) return;
        const std::string name = b.value("name", std::string());
        std::string bytes;
        // The content is taken from the first of these that is present: base64, then text, then a
        // run of "x" of the given size. With none of them the download is empty.
        if (b.contains("content_base64")) {
            if (!decode_base64(b.value("content_base64", std::string()), &bytes)) {
                send_json(res, 400, Json{{"ok", false}, {"error", "bad base64"}});
                return;
            }
        } else if (b.contains("text")) {
            bytes = b.value("text", std::string());
        } else {
            bytes.assign(b.value("size", std::size_t{0}), 'x');
        }
        // The same check as in handle_download, so a name accepted here can also be fetched.
        if (!safe_file_name(name)) {
            send_json(res, 400, Json{{"ok", false}, {"error", "plain file name required"}});
            return;
        }
        // Read before the move, which leaves bytes without its content.
        const std::size_t size = bytes.size();
        s.state->set_download(name, std::move(bytes));
        send_json(res, 200,
                  Json{{"ok", true}, {"url", s.root + "/downloads/" + name}, {"size", size}});
    });
}

}  // namespace

void install_routes(httplib::Server& server, Services& s) {
    // The pattern must match the whole path, so "/api" and "/api/version" come here but "/apix"
    // does not.
    server.Get(R"(/api(/.*)?)", [&s](const httplib::Request& req, httplib::Response& res) {
        handle_api(s, req, req.body, res);
    });
    // Taking a content reader lets the handler itself pull the body in, which is what makes
    // throttling possible. req.body is not filled on this route.
    server.Post(R"(/api(/.*)?)", [&s](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& content) {
        std::string body;
        // The body is read in full before handle_api runs, so a request whose reading is cut short
        // is never stored or counted.
        if (!read_body(s, endpoint_key(req.path), content, &body)) {
            send_json(res, 503, Json{{"success", false}, {"error", "Arrêt du service."}});
            return;
        }
        handle_api(s, req, body, res);
    });
    server.Get(R"(/downloads/([^/]+))", [&s](const httplib::Request& req, httplib::Response& res) {
        handle_download(s, req, res);
    });
    server.Get(R"(/static/([^/]+))", [&s](const httplib::Request& req, httplib::Response& res) {
        serve_file_from(s, s.data_dir / "static", req.matches[1], "image/png", req, res);
    });
    server.Get(
        R"(/screenshots/([^/]+))", [&s](const httplib::Request& req, httplib::Response& res) {
            serve_file_from(s, s.store->screenshot_dir(), req.matches[1], "image/png", req, res);
        });
    server.Get("/", [&s](const httplib::Request&, httplib::Response& res) {
        res.set_content(requests_page(s), "text/html; charset=utf-8");
    });
    install_control(server, s);
    // Control handlers and the API answer JSON errors rather than throwing out of the server.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            try {
                // Rethrown only to get at the message, which goes to stderr; the client receives a
                // fixed text.
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "velorin2_standin: handler error: %s\n", e.what());
            }
            send_json(res, 500,
                      Json{{"success", false}, {"error", "Erreur interne du service de test."}});
        });
}

}  // namespace standin
