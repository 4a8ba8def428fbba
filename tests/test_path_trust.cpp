// The trust rule (what may be looked at, read, run) from the facts of a path, and the Linux
// facility that gathers those facts from owners and mode bits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <functional>

#include "platform/path_trust.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::AccessEntry;
using platform::EntryFacts;

using Kind = AccessEntry::Kind;

// Accounts of a Windows workstation, as the facility reports them.
AccessEntry allow(const char* account, bool trusted, std::uint32_t mask,
                  bool inherit_only = false) {
    // The helper's parameter order differs from the field order of AccessEntry (kind, trusted,
    // inherit_only, mask, account), so the arguments are rearranged here. A new field in that
    // struct would have to be fitted into this positional list too.
    return {Kind::Allow, trusted, inherit_only, mask, account};
}
// Trusted entries may carry full rights without costing anything: the locked-down cases below
// contain this one and still expect a runnable file.
const AccessEntry ADMINS = allow("BUILTIN\\Administrateurs", true, platform::RIGHTS_FULL);
const AccessEntry SYSTEM = allow("AUTORITE NT\\Système", true, platform::RIGHTS_FULL);
// Untrusted, yet present in the lists that are expected to pass. That holds as long as the rule
// does not count this mask as a way of changing the object.
const AccessEntry USERS_READ = allow("BUILTIN\\Utilisateurs", false, 0x001200a9);
// The root of C: itself: every signed-in user may create folders there, and what is created
// below inherits "Modify" for them.
const AccessEntry AUTH_CREATE_FOLDERS =
    allow("AUTORITE NT\\Utilisateurs authentifiés", false, platform::RIGHT_APPEND_DATA);
// The last argument makes the entry inherit-only: it acts on what is created below, not on the
// object that carries it. That is why the drive root can list it and still be accepted, while
// AUTH_MODIFY, with the same mask, makes an object modifiable.
const AccessEntry AUTH_MODIFY_BELOW =
    allow("AUTORITE NT\\Utilisateurs authentifiés", false, platform::RIGHTS_MODIFY, true);
const AccessEntry AUTH_MODIFY =
    allow("AUTORITE NT\\Utilisateurs authentifiés", false, platform::RIGHTS_MODIFY);

// Builds the facts of one path part. Whatever is not set here (link flag, hard link count,
// presence of an access list, readable rights) keeps its default from EntryFacts, and the cases
// then spoil one of those fields at a time. The defaults therefore have to describe an
// unremarkable object.
EntryFacts entry(const std::string& path, bool folder, std::vector<AccessEntry> access,
                 bool owner_trusted = true) {
    EntryFacts f;
    f.path = path;
    f.is_directory = folder;
    f.owner_trusted = owner_trusted;
    f.owner = owner_trusted ? "BUILTIN\\Administrateurs" : "POSTE\\autre";
    f.access = std::move(access);
    return f;
}

// First element of the chains in both rule tests. Its two entries for signed-in users have to be
// tolerated, otherwise even the fully locked-down chain would fail: one is inherit-only, the other
// allows creating folders but no files.
EntryFacts drive_root() {
    return entry("C:\\", true,
                 {ADMINS, SYSTEM, USERS_READ, AUTH_CREATE_FOLDERS, AUTH_MODIFY_BELOW});
}

// C:\_Install\Velorin\<file> with the given folder and file facts in between.
std::vector<EntryFacts> legacy(EntryFacts install, EntryFacts velorin, EntryFacts file) {
    // The chain runs from the root down to the file, so the last element is the object being
    // judged and the one before it is its folder. The rule treats these two more strictly than the
    // folders further up when the owner is foreign.
    return {drive_root(), std::move(install), std::move(velorin), std::move(file)};
}

// What an elevated installer leaves at the root of C: without an access list of its own.
EntryFacts inherited(const std::string& path, bool folder) {
    // Here the Modify entry applies to the object itself, unlike the inherit-only one on the drive
    // root it stems from.
    return entry(path, folder, {ADMINS, SYSTEM, USERS_READ, AUTH_MODIFY});
}
EntryFacts locked(const std::string& path, bool folder) {
    // Differs from inherited() by the missing Modify entry alone, so a case mixing the two shows
    // which part of the path caused the refusal.
    return entry(path, folder, {ADMINS, SYSTEM, USERS_READ});
}

void planted_by_another(EntryFacts& f) {
    // The flag and the account name change together because the expected reason quotes the name.
    // The access list stays as it was, which lets a case combine a foreign owner with either kind
    // of list.
    f.owner_trusted = false;
    f.owner = "POSTE\\autre";
}

// Feeds hand-made chains to the rule, so Windows situations are tested without a Windows disk. Two
// grades of refusal emerge: when others may modify a part of the path, the file stays readable but
// is not runnable; a foreign owner of the file, a second hard link or unreadable rights take
// reading away as well. A foreign owner further up the path costs running only.
TEST(PathTrustRule, WhatMayBeLookedAtReadOrRun) {
    const std::string install = "C:\\_Install", dir = install + "\\Velorin";
    const std::string exe = dir + "\\Uninstall.exe";
    struct Case {
        const char* name;
        std::vector<EntryFacts> chain;
        // Tells the rule whether the facts were gathered right down to the file. The missing-part
        // case passes two elements and false; a link is reported as a link whether this is true or
        // false.
        bool complete;
        bool exists, readable, runnable;
        const char* reason;  // part of the reason, "" when everything holds
    };
    // Takes the facts by value and returns the altered copy, so a case can spoil one part of a
    // chain inside the table expression.
    const auto with = [](EntryFacts f, const std::function<void(EntryFacts&)>& change) {
        change(f);
        return f;
    };
    // Expected reasons are fragments, most of them naming the account or the path at fault. In the
    // second case the file and its folder are locked, but C:\_Install above them is modifiable,
    // which is enough to refuse running. In the case without an access list, the entries are still
    // filled in, yet has_dacl set to false outweighs them and the object counts as open to
    // everyone.
    const std::vector<Case> cases = {
        {"default inherited access list of a folder at the root of C:",
         legacy(inherited(install, true), inherited(dir, true), inherited(exe, false)), true, true,
         true, false, "modifiable par AUTORITE NT\\Utilisateurs authentifiés"},
        {"locked-down folder inside a default folder at the root of C:",
         legacy(inherited(install, true), locked(dir, true), locked(exe, false)), true, true, true,
         false, "modifiable par AUTORITE NT\\Utilisateurs authentifiés : C:\\_Install"},
        {"locked-down folder", legacy(locked(install, true), locked(dir, true), locked(exe, false)),
         true, true, true, true, ""},
        {"folder planted by another user",
         legacy(inherited(install, true), with(inherited(dir, true), planted_by_another),
                with(inherited(exe, false), planted_by_another)),
         true, true, false, false, "propriétaire non approuvé (POSTE\\autre)"},
        {"file owned by another user in a trusted folder",
         legacy(locked(install, true), locked(dir, true),
                with(locked(exe, false), planted_by_another)),
         true, true, false, false, "propriétaire non approuvé"},
        {"locked folder, but others may write the file itself",
         legacy(locked(install, true), locked(dir, true),
                with(locked(exe, false), [](EntryFacts& f) { f.access.push_back(AUTH_MODIFY); })),
         true, true, true, false, "Uninstall.exe"},
        {"locked file, but others may add files next to it",
         legacy(locked(install, true),
                with(locked(dir, true),
                     [](EntryFacts& f) {
                         // On a folder this right allows creating files, and that alone takes
                         // running away even though the file itself is locked. Compare the drive
                         // root, where the append right allows creating folders and is accepted.
                         f.access.push_back(
                             allow("BUILTIN\\Utilisateurs", false, platform::RIGHT_WRITE_DATA));
                     }),
                locked(exe, false)),
         true, true, true, false, "modifiable par BUILTIN\\Utilisateurs : C:\\_Install\\Velorin"},
        {"unknown access entry type",
         legacy(locked(install, true), locked(dir, true),
                with(locked(exe, false),
                     [](EntryFacts& f) {
                         // Marked trusted and with an empty mask, yet still a refusal: for a type
                         // the rule does not know, neither field can be relied on to excuse the
                         // entry.
                         f.access.push_back({Kind::Other, true, false, 0, ""});
                     })),
         true, true, true, false, "entrée d’accès de type inconnu"},
        {"unknown type that only applies below",
         legacy(locked(install, true), locked(dir, true),
                with(locked(exe, false),
                     [](EntryFacts& f) {
                         // Same unknown type, now untrusted but inherit-only. It does not act on
                         // the file, so it is skipped before its type matters.
                         f.access.push_back({Kind::Other, false, true, 0, ""});
                     })),
         true, true, true, true, ""},
        {"deny entries take nothing into account",
         legacy(locked(install, true), locked(dir, true),
                with(locked(exe, false),
                     [](EntryFacts& f) {
                         // A full mask for an untrusted account would be a refusal in an Allow
                         // entry. As a Deny entry it grants nothing, so the result is the same as
                         // for the plain locked file.
                         f.access.push_back(
                             {Kind::Deny, false, false, platform::RIGHTS_FULL, "Tout le monde"});
                     })),
         true, true, true, true, ""},
        {"no access list at all",
         legacy(locked(install, true), locked(dir, true),
                with(locked(exe, false), [](EntryFacts& f) { f.has_dacl = false; })),
         true, true, true, false, "tout le monde"},
        {"link on the path",
         legacy(locked(install, true),
                with(locked(dir, true), [](EntryFacts& f) { f.is_link = true; }),
                locked(exe, false)),
         true, false, false, false, "lien ou jonction sur le chemin : C:\\_Install\\Velorin"},
        {"the file itself is a link",
         {drive_root(), locked(install, true), locked(dir, true),
          with(locked(exe, false), [](EntryFacts& f) { f.is_link = true; })},
         false,
         false,
         false,
         false,
         "lien ou jonction"},
        {"second hard link",
         legacy(locked(install, true), locked(dir, true),
                with(locked(exe, false), [](EntryFacts& f) { f.hard_links = 2; })),
         true, true, false, false, "plusieurs liens physiques (2)"},
        {"rights that cannot be read",
         legacy(locked(install, true), locked(dir, true),
                with(locked(exe, false), [](EntryFacts& f) { f.rights_known = false; })),
         true, true, false, false, "droits illisibles"},
        {"missing part",
         {drive_root(), locked(install, true)},
         false,
         false,
         false,
         false,
         "absent : C:\\_Install"},
        {"owner of a folder further up is another user",
         legacy(with(locked(install, true), planted_by_another), locked(dir, true),
                locked(exe, false)),
         true, true, true, false, "propriétaire non approuvé (POSTE\\autre) : C:\\_Install"},
    };
    // The checks are EXPECT rather than ASSERT, so one failing case does not hide the following
    // ones; the case name in the message tells them apart.
    for (const Case& c : cases) {
        const platform::TrustDecision d = platform::decide_path_trust(c.chain, c.complete);
        EXPECT_EQ(d.exists, c.exists) << c.name;
        EXPECT_EQ(d.readable, c.readable) << c.name;
        EXPECT_EQ(d.runnable, c.runnable) << c.name;
        // An empty expected reason needs its own branch: find("") succeeds in any string, so the
        // search would accept an unwanted reason where none should be given.
        if (*c.reason) {
            EXPECT_NE(d.reason.find(c.reason), std::string::npos) << c.name << ": " << d.reason;
        } else {
            EXPECT_EQ(d.reason, "") << c.name;
        }
    }
}

// The local copy's folder: only its own owner and access list count (the folders above are held
// while the file is written); an existing folder that others may change is refused.
TEST(PathTrustRule, FolderFitForWriting) {
    const std::string install = "C:\\_install", local = install + "\\Velorin2";
    struct Case {
        const char* name;
        EntryFacts folder;
        bool fit;
        const char* reason;
    };
    // The list is the locked one, so the owner is the sole ground for refusing this folder.
    EntryFacts foreign = locked(local, true);
    planted_by_another(foreign);
    const std::vector<Case> cases = {
        {"left as the installer made it", inherited(local, true), false, "modifiable par"},
        {"protected", locked(local, true), true, ""},
        {"belonging to another account", foreign, false, "propriétaire non approuvé"},
        {"a file", locked(local, false), false, "pas un dossier"},
    };
    for (const Case& c : cases) {
        platform::PathFacts facts;
        facts.complete = true;
        // The parent is deliberately the modifiable kind. The protected case is still expected to
        // fit, which proves that access lists above the last element are not counted here.
        facts.chain = {drive_root(), inherited(install, true), c.folder};
        std::string reason;
        EXPECT_EQ(platform::folder_fit_for_writing(facts, reason), c.fit) << c.name;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
    platform::PathFacts linked;
    linked.complete = true;
    linked.chain = {drive_root(), inherited(install, true), locked(local, true)};
    // The link sits on the parent, not on the folder itself. Rights further up are ignored by this
    // check, but a link anywhere on the way still leads somewhere else and is refused.
    linked.chain[1].is_link = true;
    std::string reason;
    EXPECT_FALSE(platform::folder_fit_for_writing(linked, reason));
    EXPECT_NE(reason.find("lien"), std::string::npos) << reason;
}

// Gives `path` a POSIX access list, written in the kernel's own form (no tool needed): the owner
// rwx, the `named` users (tag 0x02) and groups (tag 0x08) with their rights, the owning group
// r-x, the mask, others r-x. The group mode bits then show the mask.
struct Named {
    // Kind of entry, in the kernel's numbering. It also decides where set_access_list() places the
    // entry.
    std::uint16_t tag;
    // The usual permission bits: 4 read, 2 write, 1 execute, so 7 may write and 5 may not.
    std::uint16_t perm;
    // Uid or gid of a named entry. Entries that name nobody carry 0xffffffff, the kernel's
    // undefined id.
    std::uint32_t id;
};
// Returns void because ASSERT_EQ needs that in the function where it stands. The list replaces any
// earlier one on the path as a whole.
void set_access_list(const fs::path& path, std::vector<Named> named, std::uint16_t mask) {
    // The kernel demands a fixed order: owner, named users, owning group, named groups, mask,
    // others. The two passes over `named` produce it whatever order the caller used; a list out of
    // order is rejected with EINVAL.
    std::vector<Named> entries = {{0x01, 7, 0xffffffff}};
    for (const Named& n : named)
        if (n.tag == 0x02) entries.push_back(n);
    entries.push_back({0x04, 5, 0xffffffff});
    for (const Named& n : named)
        if (n.tag == 0x08) entries.push_back(n);
    // A list with named entries is invalid without a mask. What a named entry really grants is its
    // own rights ANDed with this value.
    entries.push_back({0x10, mask, 0xffffffff});
    entries.push_back({0x20, 5, 0xffffffff});
    std::string blob;
    // Appends the low `bytes` bytes of v, least significant first, as the attribute format
    // requires whatever the host's byte order. For example put(0x10, 2) appends 10 00.
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // Format version header, followed by 8 bytes per entry. One named user gives five entries, so
    // 4 + 5 * 8 = 44 bytes.
    put(2, 4);
    for (const Named& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    // The size is passed explicitly because the data contains zero bytes. Flags 0 means create or
    // replace.
    ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0), 0)
        << std::strerror(errno);
}

// The Linux facility: root plays the administrators, "others may write" plays the inherited
// "Modify", another uid plays another local user.
class PathTrustLinux : public ::testing::Test {
  protected:
    // Runs before each test through gtest, and is also called by hand in the table test to rebuild
    // the tree after it was wiped. It must therefore work when the temporary folder itself is
    // gone, which create_directories() takes care of.
    void SetUp() override {
        dir = tmp / "_Install" / "Velorin";
        file = dir / "config.ini";
        fs::create_directories(dir);
        test::write_file(file, "[client]\ncode = C1\n");
    }
    test::TempDir tmp;
    fs::path dir, file;
};

// Puts real files into each state and checks that three entry points agree: the decision, the
// bounded reader, which must succeed exactly when the file is readable, and HeldProgram::hold(),
// which must succeed exactly when it is runnable.
TEST_F(PathTrustLinux, FactsFromOwnersAndModeBits) {
    struct Case {
        const char* name;
        // Captures the fixture by reference and runs after SetUp(), so it acts on the freshly
        // built tree.
        std::function<void()> arrange;
        bool needs_root;
        bool exists, readable, runnable;
    };
    // The sticky pair differs by one bit: in a 01777 folder, others may add entries but cannot
    // rename or remove those they do not own, so _Install below it cannot be swapped. With plain
    // 0777 it can, and running is refused.
    const std::vector<Case> cases = {
        {"own files", [] {}, false, true, true, true},
        {"folder writable by everyone", [&] { ::chmod(dir.c_str(), 0777); }, false, true, true,
         false},
        {"sticky folder writable by everyone (folder above)",
         [&] { ::chmod(dir.parent_path().c_str(), 01777); }, false, true, true, true},
        {"folder above writable by everyone", [&] { ::chmod(dir.parent_path().c_str(), 0777); },
         false, true, true, false},
        {"file writable by everyone", [&] { ::chmod(file.c_str(), 0666); }, false, true, true,
         false},
        {"file of another user", [&] { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); }, true,
         true, false, false},
        {"folder of another user", [&] { ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0); }, true,
         true, false, false},
        {"second hard link", [&] { fs::create_hard_link(file, tmp / "alias.ini"); }, false, true,
         false, false},
        {"folder reached through a link",
         [&] {
             // The real tree moves aside and a link takes its old name, so `file` still opens by
             // name but passes through a link. It is then reported as not existing, like the link
             // cases of the rule table.
             fs::rename(tmp / "_Install", tmp / "real");
             fs::create_directory_symlink(tmp / "real", tmp / "_Install");
         },
         false, false, false, false},
        {"missing file", [&] { fs::remove(file); }, false, false, false, false},
        // With an access list the group bits are its mask: a named entry is another account.
        {"file with a named user who may write",
         [&] {
             // Effective rights are 7 & 7 = 7, which includes writing, so uid 12345 can change the
             // file.
             set_access_list(file, {{0x02, 7, 12345}}, 7);
         },
         false, true, true, false},
        {"folder with a named group who may write",
         [&] {
             // Same sum for a named group, this time on the folder: whoever may write there can
             // replace the file without touching its own rights.
             set_access_list(dir, {{0x08, 7, 12345}}, 7);
         },
         false, true, true, false},
        {"named user whose writing the mask takes away",
         [&] {
             // 7 & 5 = 5: the write bit disappears, and the file stays runnable although the entry
             // itself says 7.
             set_access_list(file, {{0x02, 7, 12345}}, 5);
         },
         false, true, true, true},
        {"named user who may only read",
         [&] {
             // 5 & 7 = 5, so nobody else writes. The group mode bits nevertheless show 7, the
             // mask; judging by them alone would refuse this file wrongly.
             set_access_list(file, {{0x02, 5, 12345}}, 7);
         },
         false, true, true, true},
        {"named entry for the administrator",
         [&] {
             // Id 0 is root, an account the rule trusts, so even effective write access does not
             // count against the file.
             set_access_list(file, {{0x02, 7, 0}}, 7);
         },
         false, true, true, true},
    };
    for (const Case& c : cases) {
        // Cases leave links, foreign owners and extra names behind, so the tree is wiped and
        // rebuilt before the next one.
        fs::remove_all(tmp.path());
        SetUp();
        // Skips the single case with `continue`; GTEST_SKIP() would leave the whole test and drop
        // the cases after it.
        if (c.needs_root && ::geteuid() != 0) {
            std::cout << "[ SKIPPED ] " << c.name << ": only the administrator can give a file away"
                      << std::endl;
            continue;
        }
        c.arrange();
        const platform::TrustDecision d = platform::check_path_trust(file);
        EXPECT_EQ(d.exists, c.exists) << c.name << ": " << d.reason;
        EXPECT_EQ(d.readable, c.readable) << c.name << ": " << d.reason;
        EXPECT_EQ(d.runnable, c.runnable) << c.name << ": " << d.reason;

        // The limit is far above the 19 bytes written by SetUp(), so size never explains a refusal
        // here.
        const platform::TrustedRead read = platform::read_trusted_file(file, 1024);
        EXPECT_EQ(read.status == platform::TrustedRead::Status::Read, c.readable) << c.name;
        if (c.readable) {
            EXPECT_EQ(read.bytes, "[client]\ncode = C1\n") << c.name;
        }
        std::string reason;
        EXPECT_EQ(platform::HeldProgram::hold(file, reason) != nullptr, c.runnable) << c.name;
    }
}

TEST_F(PathTrustLinux, ReadingIsBoundedAndNeverWaitsOnAPipe) {
    // 2000 bytes against a limit of 1000: the reader has to report TooLarge rather than hand back
    // a truncated text.
    test::write_file(file, std::string(2000, 'x'));
    EXPECT_EQ(platform::read_trusted_file(file, 1000).status,
              platform::TrustedRead::Status::TooLarge);
    EXPECT_EQ(platform::read_trusted_file(dir / "absent.ini", 1000).status,
              platform::TrustedRead::Status::Absent);
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // A reader that waited would hang the test instead of failing it.
    const fs::path pipe = dir / "pipe.ini";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(platform::read_trusted_file(pipe, 1000).status,
              platform::TrustedRead::Status::Failed);
}

// The held program starts from the checked file, whatever its name leads to afterwards.
TEST_F(PathTrustLinux, HeldProgramRunsTheFileThatWasChecked) {
    const fs::path script = dir / "run.sh";
    test::write_file(script, "#!/bin/sh\necho first\n");
    ::chmod(script.c_str(), 0755);
    std::string reason;
    auto held = platform::HeldProgram::hold(script, reason);
    // ASSERT, because the pointer is dereferenced below.
    ASSERT_NE(held, nullptr) << reason;
    // program() gives a link whose target is the current name of the held file, so reading the
    // link shows which file would be started.
    EXPECT_EQ(fs::read_symlink(held->program()), script);
    EXPECT_EQ(fs::read_symlink(held->working_dir()), dir);
    // Swapped by name after the check: the held one is still the checked file.
    fs::rename(script, dir / "old.sh");
    test::write_file(script, "#!/bin/sh\necho swapped\n");
    // The target follows the renamed file instead of the new one now found under run.sh, so what
    // is held is the file and not its name.
    EXPECT_EQ(fs::read_symlink(held->program()), dir / "old.sh");
    held->release();
}

TEST_F(PathTrustLinux, ProtectedFolderWrite) {
    // Neither folder exists yet: `_install` is a different name from the fixture's `_Install` on a
    // case-sensitive file system. The first write therefore has to create the path itself.
    const fs::path local = tmp / "_install" / "Velorin2";
    std::string error;
    ASSERT_TRUE(platform::write_into_protected_folder(local, "Velorin2.ini", "one", error))
        << error;
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the new folder must
    // have exactly 0700 and nothing besides.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(test::read_file(local / "Velorin2.ini"), "one");

    // A link planted in the file's place is replaced, its target left alone.
    test::write_file(tmp / "victim.txt", "keep");
    // create_symlink() fails if the name is taken, so the file from the first write goes first.
    fs::remove(local / "Velorin2.ini");
    fs::create_symlink(tmp / "victim.txt", local / "Velorin2.ini");
    ASSERT_TRUE(platform::write_into_protected_folder(local, "Velorin2.ini", "two", error))
        << error;
    EXPECT_EQ(test::read_file(tmp / "victim.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(local / "Velorin2.ini"));
    EXPECT_EQ(test::read_file(local / "Velorin2.ini"), "two");

    // The folder reached through a link, or belonging to another user: refused.
    fs::rename(local, tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", local);
    EXPECT_FALSE(platform::write_into_protected_folder(local, "Velorin2.ini", "three", error));
    EXPECT_NE(error.find("lien"), std::string::npos) << error;
    // Still the second text: the refusal came before anything was written through the link.
    EXPECT_EQ(test::read_file(tmp / "elsewhere" / "Velorin2.ini"), "two");
    // An existing folder that others may change is not written into, whoever owns it.
    struct Existing {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        bool written;
    };
    // The last case shows that an existing folder need not be 0700; 0755 is accepted because
    // others cannot write there.
    const std::vector<Existing> existing = {
        {"writable by everyone", [](const fs::path& d) { ::chmod(d.c_str(), 0777); }, false},
        {"a named user may write",
         [](const fs::path& d) {
             set_access_list(d, {{0x02, 7, 12345}}, 7);
         },
         false},
        {"others may only read", [](const fs::path& d) { ::chmod(d.c_str(), 0755); }, true},
    };
    for (const Existing& e : existing) {
        // The case name becomes a folder of its own, so the rights set by one case cannot affect
        // the next.
        const fs::path other = tmp / e.name / "Velorin2";
        fs::create_directories(other);
        e.arrange(other);
        // Cleared so that the message of an earlier refusal cannot satisfy the search below.
        error.clear();
        EXPECT_EQ(platform::write_into_protected_folder(other, "Velorin2.ini", "five", error),
                  e.written)
            << e.name << ": " << error;
        // A refusal must also leave no file behind, not merely return false.
        EXPECT_EQ(fs::exists(other / "Velorin2.ini"), e.written) << e.name;
        if (!e.written) {
            EXPECT_NE(error.find("modifiable par"), std::string::npos) << e.name << ": " << error;
        }
    }
    if (::geteuid() == 0) {
        // `local` is still the link made above. remove() deletes the link and not its target,
        // which frees the name for a real folder that can be given to another user.
        fs::remove(local);
        fs::create_directories(local);
        ASSERT_EQ(::chown(local.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(platform::write_into_protected_folder(local, "Velorin2.ini", "four", error));
        EXPECT_NE(error.find("propriétaire non approuvé"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(local / "Velorin2.ini"));
    }
}

}  // namespace
