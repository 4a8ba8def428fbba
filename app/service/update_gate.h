#pragma once
// What an update asks of the machine before it starts an installer. Several sessions of one
// machine (a terminal server) each run the program and all see the new version; one of them
// takes the machine-wide lock and does the work, the others wait for a later check. And no
// installer starts while the program of another session runs: the installer would close it under
// its user's feet or fail on its files in use. The update then waits, and the next check tries
// again.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/result.h"

namespace platform {
class MachineLock;
}

class UpdateGate {
  public:
    static constexpr const char* WAITING_TEXT =
        "Mise à jour en attente : Velorin2 est ouvert dans une autre session.";

    struct Options {
        // How long to wait for another session's update work before leaving it to a later check.
        std::chrono::milliseconds lock_wait{2000};
        // Whether a program of another session runs (nullopt: cannot tell); empty: the
        // platform's marks (platform/program_presence.h).
        std::function<std::optional<bool>()> other_programs_running;
    };

    explicit UpdateGate(Options options);
    ~UpdateGate();  // lets the machine lock go (on the thread that opened the gate)
    UpdateGate(const UpdateGate&) = delete;
    UpdateGate& operator=(const UpdateGate&) = delete;

    // Takes the machine lock and checks that no other session's program runs. Superseded with
    // WAITING_TEXT when another session holds the lock or runs the program: that session does
    // (or will do, once it quits) the update this one came for. A lock that cannot
    // be made at all (a broken lock folder) is logged and the update goes on without it.
    Status open();
    // Asked again just before the installer starts: a program may have started meanwhile.
    Status still_alone() const;

  private:
    Options options_;
    std::unique_ptr<platform::MachineLock> lock_;
};
