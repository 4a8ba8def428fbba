#include <QApplication>
#include <QPointer>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "controller/app_controller.h"
#include "core/log.h"
#include "core/version_info.h"
#include "platform/memory_release.h"
#include "platform/paths.h"
#include "platform/program_presence.h"
#include "platform/shutdown_signal.h"
#include "platform/single_instance.h"
#include "service/image_fetch.h"
#include "ui/gui_thread.h"

namespace {

// A restart or the installer starts the new program while the old one is still ending: the
// new one waits this long for the old one to let the lock go.
constexpr std::chrono::seconds INSTANCE_WAIT{8};

}  // namespace

int main(int argc, char** argv) {
    platform::keep_large_blocks_apart();
    logging::route_qt_messages();
    if (!logging::open_file(logging::default_folder()))
        logging::warning(
            logging::Area::Startup,
            "Journal indisponible : " + platform::path_to_utf8(logging::default_folder()));
    logging::info(logging::Area::Startup, std::string("Velorin2 ") + APP_VERSION + " démarre.");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int code = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Velorin2"));
        QApplication::setQuitOnLastWindowClosed(false);
        image_fetch::limit_decoders();

        std::string error;
        bool held_elsewhere = false;
        auto lock =
            platform::SingleInstanceLock::acquire(INSTANCE_WAIT, {}, &error, &held_elsewhere);
        if (!lock && held_elsewhere) {
            logging::info(logging::Area::Startup,
                          "Velorin2 est déjà en cours d’exécution dans cette session : ce "
                          "lancement s’arrête.");
            return 0;
        }
        if (!lock)
            logging::warning(logging::Area::Startup,
                             "Verrou d’instance indisponible (" + error + ")");
        // Seen machine-wide: another session's update waits while this program runs.
        if (error.clear(); !platform::announce_running_program(&error))
            logging::warning(logging::Area::Startup,
                             "Présence non signalée aux autres sessions (" + error + ")");

        // exit(), not quit(): a window that refuses to close must not keep the program alive.
        platform::install_shutdown_handler([guard = QPointer<QApplication>(&app)] {
            gui_thread::post(guard, [] { QCoreApplication::exit(0); });
        });
        AppController controller;
        code = controller.run();
    }
    // Background threads are daemons: end the process now rather than let them run into the
    // teardown of global state (libcurl, static objects) while a request is still in flight.
    std::fflush(nullptr);
    std::_Exit(code);
}
