// velorin2_standin: a local stand-in for the service's API, for tests and manual runs.
//   velorin2_standin --data DIR [--seed FILE] [--port N] [--https --cert C --key K]
//                    [--exit-with-parent]
// Binds 127.0.0.1 only; prints "listening on http://127.0.0.1:PORT/api" once ready.
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "images.h"
#include "request_store.h"
#include "routes.h"
#include "server_state.h"

namespace {

// Command-line settings with their defaults; port 0 asks the system for a free port.
struct Options {
    std::string data_dir;
    std::string seed_file = VELORIN2_STANDIN_DEFAULT_SEED;
    int port = 0;
    bool https = false;
    std::string cert, key;
    bool exit_with_parent = false;  // a test that crashes must not leave its service running
};

// Returns the exit code 2, so main can print the reason and leave in one statement. It also serves
// start-up failures such as an unreadable seed or a busy port.
int usage(const std::string& error) {
    std::cerr << "velorin2_standin: " << error << "\n"
              << "usage: velorin2_standin --data DIR [--seed FILE] [--port N (0 = free port)]"
                 " [--https --cert CERT.pem --key KEY.pem] [--exit-with-parent]\n";
    return 2;
}

// Fills `o` as it goes, so its content is partial after a failure. `error` must be empty on entry,
// because the final result is read from it.
bool parse_args(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves `i` past it, so the loop does not read the value
        // as an option.
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--data") {
            if (!next(&o->data_dir)) return false;
        } else if (a == "--seed") {
            if (!next(&o->seed_file)) return false;
        } else if (a == "--port") {
            if (!next(&v)) return false;
            char* end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            // A non-zero *end means text was left after the digits, so "80x" is refused.
            if (*end || port < 0 || port > 65535) {
                *error = "bad port " + v;
                return false;
            }
            o->port = static_cast<int>(port);
        } else if (a == "--https") {
            o->https = true;
        } else if (a == "--exit-with-parent") {
            o->exit_with_parent = true;
        } else if (a == "--cert") {
            if (!next(&o->cert)) return false;
        } else if (a == "--key") {
            if (!next(&o->key)) return false;
        } else {
            *error = "unknown argument " + a;
            return false;
        }
    }
    if (o->data_dir.empty())
        *error = "--data is required";
    else if (o->https && (o->cert.empty() || o->key.empty()))
        *error = "--https needs --cert and --key";
    return error->empty();
}

bool load_seed(const std::string& file, standin::Json* seed, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot read seed " + file;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    *seed = standin::Json::parse(ss.str(), nullptr, false);
    // Parsing runs with exceptions off, so a syntax error arrives as a discarded value and is
    // caught here together with valid JSON that is not an object.
    if (seed->is_discarded() || !seed->is_object()) {
        *error = "seed " + file + " is not a JSON object";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::string error;
    if (!parse_args(argc, argv, &opt, &error)) return usage(error);
    standin::Json seed;
    if (!load_seed(opt.seed_file, &seed, &error)) return usage(error);

    // Signals are taken by sigwait on the main thread; every other thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Without this, writing to a connection the client has closed could kill the process; now the
    // write just fails.
    signal(SIGPIPE, SIG_IGN);
    if (opt.exit_with_parent) {
        // The parent's end reaches us as SIGTERM, which stops the server like a Ctrl-C.
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl took effect, no signal will come. A changed parent id
        // reveals that case, and the process leaves at once.
        if (getppid() != parent) return 0;
    }

    const std::filesystem::path data_dir = std::filesystem::absolute(opt.data_dir);
    standin::RequestStore store(data_dir);
    if (!store.open(&error)) return usage(error);
    standin::ServerState state(seed);
    // Drawn before the port is bound, so the pictures are in place when the first request arrives.
    standin::draw_seed_images(seed.value("images", standin::Json::object()), data_dir / "static");

    std::unique_ptr<httplib::Server> server;
    if (opt.https) {
        auto ssl = std::make_unique<httplib::SSLServer>(opt.cert.c_str(), opt.key.c_str());
        if (!ssl->is_valid()) return usage("cannot load certificate/key");
        server = std::move(ssl);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // The server takes ownership of the pool. An answer that stalls holds one of the 16 workers
    // for that time.
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    standin::Services services{&state, &store, data_dir, ""};
    standin::install_routes(*server, services);

    // Binding is separate from serving, so that the real port is known before the address is
    // printed. A failure of either call gives a value of 0 or less.
    const int port = opt.port == 0 ? server->bind_to_any_port("127.0.0.1")
                                   : (server->bind_to_port("127.0.0.1", opt.port) ? opt.port : -1);
    if (port <= 0) return usage("cannot bind 127.0.0.1:" + std::to_string(opt.port));
    const std::string scheme = opt.https ? "https" : "http";
    // Set after the bind, because with --port 0 the number does not exist earlier.
    services.root = scheme + "://127.0.0.1:" + std::to_string(port);

    std::thread listener([&] { server->listen_after_bind(); });
    std::printf("listening on %s/api\n", services.root.c_str());
    // Output to a pipe is buffered in blocks, so a parent process waiting for this line would not
    // see it without the flush.
    std::fflush(stdout);

    int sig = 0;
    // SIGINT and SIGTERM are blocked, so one that arrived during start-up is still pending and is
    // picked up here.
    sigwait(&stop_signals, &sig);
    state.request_stop();  // wakes stalled answers so the workers can finish
    server->stop();
    // The join must come before the return: destroying a running std::thread terminates the
    // program, and the store, state and server are locals of this function.
    listener.join();
    return 0;
}
