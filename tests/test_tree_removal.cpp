// The tree deletion that never leaves the tree, while another user swaps a sub-folder for a link
// to the user's own files at each moment of the walk where that could change what is deleted.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "platform/tree_removal.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::RemovalMoment;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `work` on a thread without root's override of file permissions (capabilities belong to
// a thread), so that a folder's mode refuses root as it refuses anyone else.
void without_permission_override(const std::function<void()>& work) {
    std::thread thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            ::syscall(SYS_capset, &header, data);
        }
        work();
    });
    thread.join();
}

class TreeRemovalSwap : public ::testing::Test {
  protected:
    void TearDown() override { platform::set_tree_removal_probe_for_tests(nullptr); }

    test::TempDir tmp;
};

// The sub-folder cannot be read by its owner until it is given rights, so every moment of the
// walk is reached, the widening of rights included; the swap happens at one of them.
TEST_F(TreeRemovalSwap, TheLinkTargetKeepsItsFilesAndRights) {
    struct Case {
        const char* name;
        RemovalMoment moment;
    };
    const Case cases[] = {
        {"after the listing", RemovalMoment::Listed},
        {"before rights are widened", RemovalMoment::Widening},
        {"once the folder is held", RemovalMoment::Held},
    };
    const fs::path victim = tmp / "home" / "documents";
    fs::create_directories(victim);
    test::write_file(victim / "lettre.txt", "keep");
    ::chmod(victim.c_str(), 0750);
    int n = 0;
    for (const Case& c : cases) {
        const fs::path base = tmp / ("site-" + std::to_string(++n));
        const fs::path tree = base / "Velorin";
        const fs::path sub = tree / "donnees";
        fs::create_directories(sub / "profond");
        test::write_file(sub / "a.txt", "x");
        test::write_file(sub / "profond" / "b.txt", "x");
        ::chmod(sub.c_str(), 0);
        bool swapped = false;
        platform::set_tree_removal_probe_for_tests([&](RemovalMoment at, const fs::path& path) {
            if (at != c.moment || path != sub || swapped) return;
            // Moving a folder to another parent needs write access to the folder itself.
            ::chmod(sub.c_str(), 0700);
            fs::rename(sub, base / "parti");
            fs::create_directory_symlink(victim, sub);
            swapped = true;
        });
        platform::TreeRemoval report;
        without_permission_override([&] { report = platform::remove_tree_no_follow(tree); });

        ASSERT_TRUE(swapped) << c.name;
        EXPECT_EQ(test::read_file(victim / "lettre.txt"), "keep") << c.name;
        EXPECT_EQ(mode_of(victim), 0750u) << c.name;
        // The link is deleted as a link, and nothing else stays in the tree.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree))) << c.name;
        EXPECT_TRUE(report.failures.empty())
            << c.name << ": " << (report.failures.empty() ? "" : report.failures[0].second);
    }
}

// Without a swap, a folder nobody may read is emptied and deleted all the same.
TEST_F(TreeRemovalSwap, AFolderWithoutRightsIsStillDeleted) {
    const fs::path tree = tmp / "Velorin";
    fs::create_directories(tree / "ferme" / "dedans");
    test::write_file(tree / "ferme" / "dedans" / "c.txt", "x");
    ::chmod((tree / "ferme" / "dedans").c_str(), 0500);
    ::chmod((tree / "ferme").c_str(), 0);
    std::vector<RemovalMoment> seen;
    platform::set_tree_removal_probe_for_tests(
        [&](RemovalMoment at, const fs::path&) { seen.push_back(at); });
    platform::TreeRemoval report;
    without_permission_override([&] { report = platform::remove_tree_no_follow(tree); });
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(report.failures.empty());
    EXPECT_NE(std::find(seen.begin(), seen.end(), RemovalMoment::Widening), seen.end());
}

}  // namespace
