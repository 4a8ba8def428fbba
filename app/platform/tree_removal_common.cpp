/*
 * Keeps one process-wide probe in a function-local static; each moment calls it synchronously, and
 * an empty probe is skipped.
 */
#include "platform/tree_removal.h"
#include "platform/tree_removal_os.h"

namespace platform {

namespace {
RemovalProbe& probe() {
    static RemovalProbe instance;
    return instance;
}
}  // namespace

void set_tree_removal_probe_for_tests(RemovalProbe p) {
    probe() = std::move(p);
}

void tree_removal_moment(RemovalMoment moment, const std::filesystem::path& path) {
    if (probe()) probe()(moment, path);
}

}  // namespace platform
