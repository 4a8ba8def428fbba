#include <QApplication>
#include <QMetaObject>

#include <curl/curl.h>

#include <iostream>

#include "config_manager.h"
#include "platform/shutdown_signal.h"

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::install_shutdown_handler([] {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });

    ConfigManager config;
    std::cout << "[Startup] configuration : " << config.config_dir_path()
              << (config.is_configured() ? " (configuré)" : " (non configuré)") << std::endl;
    int code = app.exec();
    curl_global_cleanup();
    return code;
}
