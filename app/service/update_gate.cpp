/*
 * Decides whether this session may start an installer now. open() tries for the machine lock and
 * then asks still_alone(), which can be asked again later while `lock_` is still held. Both refuse
 * with Superseded only on a definite sign of another session; when the lock or the presence test
 * itself fails, that is logged and the update goes on.
 */
#include "service/update_gate.h"

#include "core/log.h"
#include "platform/machine_lock.h"
#include "platform/program_presence.h"

UpdateGate::UpdateGate(Options options) : options_(std::move(options)) {}
// Defined here because unique_ptr needs the complete MachineLock to delete it, and the header only
// forward-declares that type.
UpdateGate::~UpdateGate() = default;

Status UpdateGate::open() {
    std::string error;
    bool elsewhere = false;
    lock_ = platform::MachineLock::acquire(options_.lock_wait, &error, &elsewhere);
    if (!lock_ && elsewhere) {
        logging::info(logging::Area::Updater,
                      "Mise à jour laissée à une autre session, qui tient le verrou machine.");
        return Error{ErrorKind::Superseded, WAITING_TEXT};
    }
    if (!lock_)
        logging::warning(logging::Area::Updater,
                         "Verrou machine indisponible (" + error +
                             ") : mise à jour sans coordination des sessions.");
    return still_alone();
}

Status UpdateGate::still_alone() const {
    std::string error;
    const std::optional<bool> others = options_.other_programs_running
                                           ? options_.other_programs_running()
                                           : platform::other_programs_running(&error);
    if (others && *others) {
        logging::info(logging::Area::Updater,
                      "Installation reportée : Velorin2 est ouvert dans une autre session.");
        return Error{ErrorKind::Superseded, WAITING_TEXT};
    }
    if (!others)
        logging::info(logging::Area::Updater,
                      "Sessions ouvertes inconnues (" + error + ") : l’installation continue.");
    return Done{};
}
