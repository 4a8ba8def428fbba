/*
 * Writes run_then's two kinds of failure to the log; a null `what`, from an exception of unknown
 * type, reads "erreur inconnue".
 */
#include "ui/run_then.h"

namespace gui_thread::detail {

void report_failed_work(const std::string& name, const char* what) {
    logging::error(logging::Area::Worker,
                   "Tâche « " + name + " » interrompue : " + (what ? what : "erreur inconnue"));
}

void report_not_started(const std::string& name) {
    logging::error(logging::Area::Worker,
                   "Tâche « " + name + " » non lancée : aucun fil d’exécution disponible.");
}

}  // namespace gui_thread::detail
