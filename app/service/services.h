#pragma once
// The long-lived services a window may need, made once by the controller and handed down as one
// object. A window keeps the members it uses; tests fill only those.
#include <memory>
#include <string>

class ApiClient;
class ConfigManager;
class SyncManager;
class Updater;

struct Services {
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<SyncManager> sync;
    std::shared_ptr<Updater> updater;
    // The program's own version, as the service is told it.
    std::string version;
};
