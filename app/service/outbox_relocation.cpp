/*
 * Moves kept request files from an old folder to a new one, one file at a time, and can be run
 * again after an interruption. move_entries checks both folders, then lets move_file handle each
 * entry. A file that fails is counted and left where it was, so a later run finds it again.
 */
#include "service/outbox_relocation.h"

#include <string>
#include <system_error>

#include "core/log.h"
#include "platform/paths.h"
#include "platform/private_download.h"

namespace fs = std::filesystem;

namespace outbox_relocation {

namespace {

constexpr const char* SUFFIX = ".vlrq";

// Within one volume a rename; across volumes (a redirected profile folder) a copy under a name
// the outbox never reads, renamed into place once whole, then the old file goes.
bool move_file(const fs::path& from, const fs::path& to) {
    // A failed rename is taken as a sign of two volumes, whatever the error was, and the copy is
    // then tried.
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    const fs::path part = fs::path(to).concat(".part");
    if (!fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(part, ec);
        return false;
    }
    fs::rename(part, to, ec);
    if (ec) {
        fs::remove(part, ec);
        return false;
    }
    // A failure here is ignored because the new file is already whole. The next run sees the
    // target present and removes the leftover.
    fs::remove(from, ec);
    return true;
}

}  // namespace

std::size_t move_entries(const fs::path& old_folder, const fs::path& new_folder) {
    std::error_code ec;
    const fs::file_status old_status = fs::symlink_status(old_folder, ec);
    // The equivalence test matters: if both paths named one folder, each target would already
    // exist and the loop below would delete the entries themselves.
    if (ec || !fs::is_directory(old_status) || fs::equivalent(old_folder, new_folder, ec)) return 0;
    std::string error;
    if (platform::private_download_dir(error, new_folder).empty()) {
        logging::warning(logging::Area::Outbox,
                         "Demandes en attente laissées à l’ancien emplacement (" + error + ").");
        return 0;
    }
    std::size_t moved = 0, failed = 0;
    for (fs::directory_iterator it(old_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code st;
        // The status is read without following links, so a link to a regular file is skipped too.
        // A leftover "x.vlrq.part" has the extension ".part" and is skipped as well.
        if (!fs::is_regular_file(it->symlink_status(st)) || it->path().extension() != SUFFIX)
            continue;
        const fs::path target = new_folder / it->path().filename();
        if (fs::exists(fs::symlink_status(target, st))) {
            fs::remove(it->path(), st);  // moved before, the old copy stayed behind
            continue;
        }
        if (move_file(it->path(), target))
            ++moved;
        else
            ++failed;
    }
    if (moved > 0)
        logging::info(logging::Area::Outbox, std::to_string(moved) +
                                                 " demande(s) en attente déplacée(s) vers " +
                                                 platform::path_to_utf8(new_folder) + ".");
    if (failed > 0)
        logging::warning(logging::Area::Outbox, std::to_string(failed) +
                                                    " demande(s) en attente non déplacée(s) : "
                                                    "elles restent à l’ancien emplacement.");
    // fs::remove does not delete a folder that still holds something; the error lands in ec and is
    // ignored.
    fs::remove(old_folder, ec);  // only when empty
    return moved;
}

}  // namespace outbox_relocation
