#include "platform/path_trust.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Each folder from the root down, and the entry itself; `missing_ok`: a missing part ends the
// walk without a refusal.
PathTrust walk(const fs::path& path, bool missing_ok) {
    PathTrust result;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    fs::path walked;
    for (const auto& part : absolute) {
        walked /= part;
        struct stat st {};
        if (::lstat(walked.c_str(), &st) != 0) {
            result.trusted = missing_ok;
            if (!missing_ok) result.reason = "absent : " + walked.string();
            return result;
        }
        if (S_ISLNK(st.st_mode)) {
            result.reason = "lien symbolique sur le chemin : " + walked.string();
            return result;
        }
    }
    result.trusted = true;
    return result;
}

}  // namespace

PathTrust check_no_link_on_path(const fs::path& path) {
    return walk(path, true);
}

PathTrust check_path_trust(const fs::path& path) {
    PathTrust result = walk(path, false);
    if (!result.trusted) return result;
    result.trusted = false;
    const fs::path absolute = fs::absolute(path);
    struct stat st {};
    ::lstat(absolute.c_str(), &st);
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        result.reason = "propriétaire non approuvé (uid " + std::to_string(st.st_uid) + ")";
        return result;
    }
    // Group write only counts when the group is the user's own or the administrators'.
    const bool group_ok = st.st_gid == 0 || st.st_gid == ::getegid();
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !group_ok)) {
        result.reason = "modifiable par d’autres utilisateurs";
        return result;
    }
    result.trusted = true;
    return result;
}

}  // namespace platform
