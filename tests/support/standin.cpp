/*
 * Starts velorin2_standin as a child process and drives it over HTTP requests under /_control/.
 * start() creates the work folder and, for https, a certificate, spawns the child with its stdout
 * on a pipe, reads the port from the first line and pings until a 200 comes back; only then is ok_
 * set. The setters and queries go through control(), which returns null while ok_ is false. stop()
 * ends and reaps the child before it removes the folder.
 */
#include "support/standin.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "service/http.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program; spawn() hands the test's environment on to the
// child with it.
extern char** environ;

namespace test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// Starts a program with its stdout on `stdout_fd` (-1: inherited; -2: /dev/null, stderr too).
// Returns the pid or -1.
int spawn(const std::vector<std::string>& args, int stdout_fd, int close_fd) {
    // The pointers borrow from `args`, which outlives the call, and the list must end with a null.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not carry close-on-exec, so the child keeps its stdout while the
    // O_CLOEXEC originals close at exec.
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    if (stdout_fd == -2) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited through exec. An empty mask and default actions
    // let SIGTERM from stop() reach the child even if the test process blocks or ignores it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and the defaults set above have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // There is no PATH search, so args[0] must be a path. Errors come back as the return value,
    // not in errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Waits for a child until the deadline. True when it ended (status in *status).
bool wait_child(int pid, Clock::time_point deadline, int* status) {
    while (true) {
        // Asked before the deadline is looked at, so a child that ended just in time still counts.
        // An error from waitpid also ends the wait and leaves *status as the caller set it.
        const int r = ::waitpid(pid, status, WNOHANG);
        if (r == pid || r < 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int run_with_limit(const std::vector<std::string>& args, std::chrono::seconds limit) {
    // Returns the exit code, or -1 when the program did not start, ran past the limit or died from
    // a signal. After a SIGKILL the child is still waited for, so no zombie remains.
    const int pid = spawn(args, -2, -1);
    if (pid < 0) return -1;
    int status = 0;
    if (!wait_child(pid, Clock::now() + limit, &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads one line from fd within the deadline.
std::string read_line(int fd, Clock::time_point deadline) {
    std::string line;
    char c;
    while (true) {
        // Counted anew on each round, so slow output byte by byte cannot stretch the total wait
        // past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return "";
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fd, &c, 1);
        // End of file or an error drops a partial line; callers see "" just as after a timeout.
        if (n <= 0) return "";
        if (c == '\n') return line;
        line += c;
    }
}

// libcurl aborts the transfer if the return value differs from the number of bytes handed over.
// The data comes in pieces without a closing NUL, hence the append with a length.
size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// One control request with its own CA (the program's http:: settings stay untouched).
long request(const std::string& url, const std::string* post_body, const std::string& ca,
             std::string* body, double timeout_s = 10) {
    // Returns the HTTP status, or 0 when the transfer failed; a 404 or 500 is a normal return with
    // its body. A null post_body makes it a GET.
    CURL* curl = curl_easy_init();
    if (!curl) return 0;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never through a proxy that a test sets up
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_s * 1000));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    if (post_body) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps this pointer without copying, so the body must live until the transfer is
        // over. The explicit size spares it from measuring up to the first NUL.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
    }
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle refers to the list during the transfer, so it is freed only afterwards.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

}  // namespace

StandIn::StandIn(StandInOptions options) {
    http::ensure_global_init();
    start(options);
}

StandIn::~StandIn() {
    stop();
}

void StandIn::start(const StandInOptions& options) {
    work_ = std::make_unique<TempDir>();
    data_dir_ = work_->path() / "data";
    // One budget for the certificate, the first output line and the pings: if openssl takes 7 s, 3
    // s remain for the rest.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::vector<std::string> args{std::string(VELORIN2_BIN_DIR) + "/velorin2_standin",
                                  "--data",
                                  data_dir_.string(),
                                  "--port",
                                  std::to_string(options.port),
                                  "--exit-with-parent"};
    if (!options.seed_file.empty()) {
        args.insert(args.end(), {"--seed", options.seed_file});
    }
    if (options.https) {
        const fs::path cert = work_->path() / "cert.pem", key = work_->path() / "key.pem";
        const int rc =
            run_with_limit({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
                            "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                           std::chrono::seconds(8));
        if (rc != 0 || !fs::exists(cert)) {
            std::cerr << "[standin] openssl failed to make a certificate\n";
            return;
        }
        ca_file_ = cert.string();
        scheme_ = "https";
        args.insert(args.end(), {"--https", "--cert", cert.string(), "--key", key.string()});
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of other programs started at the same time. The child gets the
    // write end through dup2 in spawn().
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = spawn(args, fds[1], fds[0]);
    ::close(fds[1]);
    // This process has closed its write end by now. If the child exits early, the read meets end
    // of file at once instead of waiting out the deadline.
    const std::string line = pid_ > 0 ? read_line(fds[0], deadline) : "";
    ::close(fds[0]);
    const std::string prefix = "listening on " + scheme_ + "://127.0.0.1:";
    // A starts-with test, which the empty line of a failed launch or a timeout fails too. pid_
    // stays set on this return, so the destructor still ends a child that is running.
    if (line.rfind(prefix, 0) != 0) {
        std::cerr << "[standin] did not start (" << args[0] << "): " << line << "\n";
        return;
    }
    port_ = std::atoi(line.c_str() + prefix.size());
    // The printed line does not yet prove that requests are answered, so a ping has to succeed.
    // One try may take 2 s, with 50 ms between tries.
    while (Clock::now() < deadline) {
        std::string body;
        if (request(root_url() + "/_control/ping", nullptr, ca_file_, &body, 2) == 200) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::cerr << "[standin] no answer on " << root_url() << "\n";
}

void StandIn::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!wait_child(pid_, Clock::now() + std::chrono::seconds(3), &status)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        // Keeps a second call from signalling a pid that the system may have given to another
        // process.
        pid_ = -1;
    }
    ok_ = false;
    // After the child has ended, since its data folder lies in here.
    work_.reset();
}

bool StandIn::ok() const {
    return ok_;
}

std::string StandIn::root_url() const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::string StandIn::base_url() const {
    return root_url() + "/api";
}

std::string StandIn::ca_file() const {
    return ca_file_;
}

fs::path StandIn::data_dir() const {
    return data_dir_;
}

Json StandIn::control(const std::string& name, const Json& body, double timeout_s) {
    if (!ok_) return Json();
    const std::string text = body.dump();
    std::string answer;
    // Only a failed transfer counts as failure here: an error status with a JSON body returns that
    // JSON. An answer that is not JSON becomes null.
    if (request(root_url() + "/_control/" + name, &text, ca_file_, &answer, timeout_s) == 0)
        return Json();
    Json parsed = Json::parse(answer, nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
}

// This and the next three setters share the "failure" control and differ in "mode" and the fields
// beside it. The answer is dropped, so a request that fails goes unnoticed here.
void StandIn::set_failure(const std::string& path, const std::string& mode, int stall_ms) {
    control("failure", Json{{"path", path}, {"mode", mode}, {"stall_ms", stall_ms}});
}

void StandIn::set_raw_answer(const std::string& path, const std::string& body) {
    control("failure", Json{{"path", path}, {"mode", "raw"}, {"body", body}});
}

void StandIn::set_throttle(const std::string& path, int rate_kbps) {
    control("failure", Json{{"path", path}, {"mode", "throttle"}, {"rate_kbps", rate_kbps}});
}

void StandIn::set_busy(const std::string& path, int status, const std::string& retry_after) {
    // The status travels as the mode's text: 503 becomes "503".
    control("failure",
            Json{{"path", path}, {"mode", std::to_string(status)}, {"retry_after", retry_after}});
}

void StandIn::set_etags(bool on) {
    control("etags", Json{{"enabled", on}});
}

Json StandIn::request_rates(const std::string& path) {
    Json all = control("rates", Json{{"path", path}});
    // Answers are keyed without "/api": "/api/version" becomes "/version", as substr(4) keeps the
    // second slash, and "/version" stays as it is. A path with no entry gives an empty object.
    const std::string key = path.rfind("/api/", 0) == 0 ? path.substr(4) : path;
    return all.is_object() && all.contains(key) ? all[key] : Json::object();
}

void StandIn::reset() {
    control("reset", Json::object());
}

Json StandIn::received(const std::string& path) {
    Json list = control("received", Json{{"path", path}});
    // A failed control request also gives an empty array and so looks like "nothing received";
    // ok() tells whether the service had started.
    return list.is_array() ? list : Json::array();
}

void StandIn::set_seed(const Json& seed) {
    control("seed", seed);
}

void StandIn::set_version_manifest(const Json& manifest, const std::string& channel) {
    control("version", Json{{"channel", channel}, {"manifest", manifest}});
}

}  // namespace test
