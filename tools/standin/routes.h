#pragma once
// The stand-in's HTTP surface: the service API under "/api", downloads, images, the received
// requests page "/" and the control API under "/_control/".
#include <filesystem>
#include <string>

namespace httplib {
class Server;
}

namespace standin {

class ServerState;
class RequestStore;

struct Services {
    ServerState* state = nullptr;
    RequestStore* store = nullptr;
    std::filesystem::path data_dir;
    std::string root;  // "http(s)://127.0.0.1:PORT", set once the port is known
};

void install_routes(httplib::Server& server, Services& services);

}  // namespace standin
