#pragma once
// What one software update check found. The window that shows it picks its own words and
// colour; the check only says what happened.
#include <string>

struct UpdateCheckOutcome {
    enum class Kind {
        Failed,      // `detail`: the reason, in French, as the user reads it
        UpToDate,    // `detail`: empty
        Installing,  // `detail`: the version being installed; the program ends shortly
        Staged,      // `detail`: a version offered to other workstations first; not installed
        Waiting,     // `detail`: why it waits (another session); a later check tries again
    };
    Kind kind = Kind::Failed;
    std::string detail;

    bool operator==(const UpdateCheckOutcome&) const = default;
};
