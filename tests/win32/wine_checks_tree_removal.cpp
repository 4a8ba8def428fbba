// The deletion that never follows a link, against the real Win32 calls: links on the way and
// inside the tree, and another user swapping a sub-folder for a link while the walk runs.
#include "platform/paths.h"
#include "platform/tree_removal.h"
#include "wine_checks.h"

namespace wine_checks {

namespace {

bool present(const fs::path& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string first_failure(const platform::TreeRemoval& report) {
    return report.failures.empty()
               ? std::string()
               : platform::path_to_utf8(report.failures[0].first) + " " + report.failures[0].second;
}

// Wine opens what a Unix link points to even when asked for the link itself: such a link is
// never entered, but it stays where it is.
void report_link_left(const fs::path& link, const fs::path& tree, const std::string& what) {
    if (running_under_wine() && present(link)) {
        wcheck::note(what +
                     ": the link is left in place under Wine (its target is opened even "
                     "when the link itself is asked for; it is reported, not entered)");
    } else {
        wcheck::report(!present(tree), __FILE__, __LINE__, what + ": the tree is gone");
    }
}

}  // namespace

void check_tree_removal_links() {
    const fs::path root = scratch() / "arbre";
    const fs::path outside = root / "Ailleurs";
    write_text(outside / "garder.txt", "keep");
    const fs::path real = root / "vrai" / "Velorin";
    write_text(real / "a.txt", "x");
    // A folder on the way that is a link: refused, nothing deleted through it.
    const fs::path link_parent = root / "_Install";
    if (!make_link(link_parent, root / "vrai")) {
        wcheck::skip("link on the way",
                     "links cannot be made here (error " + std::to_string(GetLastError()) + ")");
    } else {
        const auto refused = platform::remove_tree_no_follow(link_parent / "Velorin");
        CHECK_MSG(refused.refused, first_failure(refused));
        CHECK(present(real / "a.txt"));
    }
    // A link inside the tree: deleted itself (or, under Wine, left), its target kept.
    const fs::path tree = root / "Velorin";
    write_text(tree / "b.txt", "x");
    const bool linked = make_link(tree / "lien", outside);
    if (!linked) wcheck::skip("link inside the tree", "links cannot be made here");
    write_text(tree / "lecture" / "c.txt", "x");
    set_read_only(tree / "lecture" / "c.txt");
    const auto report = platform::remove_tree_no_follow(tree);
    CHECK(!report.refused);
    CHECK(present(outside / "garder.txt"));
    if (linked) {
        report_link_left(tree / "lien", tree, "link inside the tree");
    } else {
        CHECK_MSG(report.failures.empty(), first_failure(report));
        CHECK(!present(tree));
    }
    CHECK(!present(tree / "lecture"));
}

// Another user swaps a sub-folder for a link to the user's own files while the removal runs:
// right after the folder above was listed (the name is opened as itself, a link is never
// entered), and once the sub-folder is held (it can no longer be renamed). Either way the link's
// target keeps its files.
void check_tree_removal_swaps() {
    const fs::path victim = scratch() / "profil" / "Documents";
    write_text(victim / "lettre.txt", "keep");
    struct Moment {
        const char* what;
        platform::RemovalMoment moment;
        bool swap_possible;
    };
    const Moment moments[] = {
        {"after the listing", platform::RemovalMoment::Listed, true},
        {"while held", platform::RemovalMoment::Held, false},
    };
    int n = 0;
    for (const Moment& m : moments) {
        const fs::path base = scratch() / ("echange-" + std::to_string(++n));
        const fs::path tree = base / "Velorin";
        const fs::path sub = tree / "donnees";
        write_text(sub / "a.txt", "x");
        write_text(sub / "b" / "c.txt", "x");
        bool tried = false, renamed = false, linked = false;
        platform::set_tree_removal_probe_for_tests(
            [&](platform::RemovalMoment at, const fs::path& path) {
                if (at != m.moment || path != sub || tried) return;
                tried = true;
                renamed = MoveFileExW(sub.c_str(), (base / "parti").c_str(), 0) != 0;
                if (renamed) linked = make_link(sub, victim);
            });
        const auto report = platform::remove_tree_no_follow(tree);
        platform::set_tree_removal_probe_for_tests(nullptr);
        const std::string what = std::string("swap ") + m.what;
        CHECK_MSG(tried, what + ": the walk reached the sub-folder");
        for (const auto& [path, why] : report.failures)
            wcheck::note(what + ": left " + platform::path_to_utf8(path) + " (" + why + ")");
        wcheck::report(present(victim / "lettre.txt"), __FILE__, __LINE__,
                       what + ": the link's target keeps its files", first_failure(report));
        if (m.swap_possible) {
            wcheck::report(renamed && linked, __FILE__, __LINE__,
                           what + ": the sub-folder was swapped for a link");
            report_link_left(sub, tree, what);
        } else {
            wcheck::report(!renamed, __FILE__, __LINE__, what + ": a held folder is not renamed");
            wcheck::report(!present(tree), __FILE__, __LINE__, what + ": the tree is gone",
                           first_failure(report));
        }
    }
}

}  // namespace wine_checks
