#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/path_trust.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int v = -1) : fd(v) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The root plays the administrators; the user running this program is trusted too.
bool trusted_uid(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

// The group class as the kernel enforces it: without an access list, the group's mode bits; with
// one (`system.posix_acl_access`), its named users and groups and the owning group, each limited
// by the list's mask (which the group mode bits then show). A named entry is "others" unless it
// names a trusted account. An access list that cannot be read whole counts as "others may write".
constexpr std::uint16_t ACL_TAG_USER = 0x02;
constexpr std::uint16_t ACL_TAG_GROUP_OBJ = 0x04;
constexpr std::uint16_t ACL_TAG_GROUP = 0x08;
constexpr std::uint16_t ACL_TAG_MASK = 0x10;
constexpr std::uint16_t ACL_PERM_WRITE = 0x02;
constexpr std::uint32_t ACL_XATTR_VERSION = 2;
constexpr std::size_t ACL_HEADER_SIZE = 4, ACL_ENTRY_SIZE = 8;

bool trusted_gid(gid_t gid) {
    return gid == 0 || gid == ::getegid();
}

std::uint32_t little_endian(const unsigned char* p, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

struct AclEntry {
    std::uint16_t tag = 0, perm = 0;
    std::uint32_t id = 0;
};

// The access list of the entry `fd` stands for: nullopt without one, an empty list when it is
// there but unreadable or malformed.
std::optional<std::vector<AclEntry>> access_list(int fd) {
    unsigned char buffer[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::getxattr(self.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
        return std::vector<AclEntry>{};
    }
    const auto bytes = static_cast<std::size_t>(size);
    if (bytes < ACL_HEADER_SIZE || (bytes - ACL_HEADER_SIZE) % ACL_ENTRY_SIZE != 0 ||
        little_endian(buffer, 4) != ACL_XATTR_VERSION)
        return std::vector<AclEntry>{};
    std::vector<AclEntry> entries;
    for (std::size_t at = ACL_HEADER_SIZE; at < bytes; at += ACL_ENTRY_SIZE) {
        entries.push_back({static_cast<std::uint16_t>(little_endian(buffer + at, 2)),
                           static_cast<std::uint16_t>(little_endian(buffer + at + 2, 2)),
                           little_endian(buffer + at + 4, 4)});
    }
    return entries;
}

void add_group_class(const struct stat& st, int fd, std::uint32_t write, EntryFacts& f) {
    const auto acl = fd >= 0 && !S_ISLNK(st.st_mode) ? access_list(fd) : std::nullopt;
    if (!acl) {
        if (st.st_mode & S_IWGRP)
            f.access.push_back({AccessEntry::Kind::Allow, trusted_gid(st.st_gid), false, write,
                                "groupe " + std::to_string(st.st_gid)});
        return;
    }
    if (acl->empty()) {
        f.access.push_back({AccessEntry::Kind::Other, false, false, 0, "liste d’accès illisible"});
        return;
    }
    std::uint16_t mask = 0x07;
    for (const AclEntry& e : *acl)
        if (e.tag == ACL_TAG_MASK) mask = e.perm;
    for (const AclEntry& e : *acl) {
        if (!(e.perm & mask & ACL_PERM_WRITE)) continue;
        if (e.tag == ACL_TAG_USER)
            f.access.push_back({AccessEntry::Kind::Allow, trusted_uid(e.id), false, write,
                                "utilisateur " + std::to_string(e.id)});
        else if (e.tag == ACL_TAG_GROUP || e.tag == ACL_TAG_GROUP_OBJ) {
            const gid_t gid = e.tag == ACL_TAG_GROUP ? e.id : st.st_gid;
            f.access.push_back({AccessEntry::Kind::Allow, trusted_gid(gid), false, write,
                                "groupe " + std::to_string(gid)});
        }
    }
}

// The mode bits (and the access list, when there is one) as an access list: the owner may do
// anything; the group class and the others get what their write bit lets them do (on a folder
// without the sticky bit, that includes deleting and renaming its entries: the "Modify" of a
// folder at the root of a Windows drive).
EntryFacts facts_of(const struct stat& st, const fs::path& path, int fd) {
    EntryFacts f;
    f.path = path.string();
    f.is_link = S_ISLNK(st.st_mode);
    f.is_directory = S_ISDIR(st.st_mode);
    f.owner_trusted = trusted_uid(st.st_uid);
    f.owner = "uid " + std::to_string(st.st_uid);
    f.hard_links = static_cast<std::uint32_t>(st.st_nlink);
    f.access.push_back({AccessEntry::Kind::Allow, f.owner_trusted, false, RIGHTS_FULL, f.owner});
    std::uint32_t write = RIGHT_WRITE_DATA | RIGHT_APPEND_DATA;
    if (f.is_directory && !(st.st_mode & S_ISVTX)) write |= RIGHT_DELETE_CHILD;
    add_group_class(st, fd, write, f);
    if (st.st_mode & S_IWOTH)
        f.access.push_back(
            {AccessEntry::Kind::Allow, false, false, write, "tous les utilisateurs"});
    return f;
}

// Walks `path` from "/" down through descriptors, never following a link: the facts of every
// part, and the descriptors themselves. The last part is opened for reading when it is a file
// (`read_last`), otherwise as a bare reference.
struct Walk {
    PathFacts facts;
    std::vector<Fd> fds;
};

Walk walk(const fs::path& path, bool read_last) {
    Walk w;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != "/")
        absolute = absolute.parent_path();
    fs::path walked = "/";
    Fd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<fs::path> parts;
    for (const auto& part : absolute.relative_path())
        if (!part.empty()) parts.push_back(part);
    struct stat st {};
    if (current.fd < 0 || ::fstat(current.fd, &st) != 0) return w;
    w.facts.chain.push_back(facts_of(st, walked, current.fd));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        walked /= parts[i];
        const bool last = i + 1 == parts.size();
        int fd = -1;
        // Non-blocking: a planted pipe must not hold the reader.
        if (last && read_last)
            fd = ::openat(current.fd, parts[i].c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // A link (ELOOP above) or an entry this user may not read is still looked at.
        if (fd < 0 && !(last && read_last && errno == ENOENT))
            fd = ::openat(current.fd, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                EntryFacts unknown;
                unknown.path = walked.string();
                unknown.rights_known = false;
                w.facts.chain.push_back(unknown);
            }
            w.fds.push_back(std::move(current));
            return w;
        }
        Fd next(fd);
        if (::fstat(next.fd, &st) != 0) return w;
        w.facts.chain.push_back(facts_of(st, walked, next.fd));
        w.fds.push_back(std::move(current));
        current = std::move(next);
        if (!last && !S_ISDIR(st.st_mode)) return w;  // a link, or a file in the way
    }
    w.fds.push_back(std::move(current));
    w.facts.complete = true;
    return w;
}

bool link_on(const PathFacts& facts) {
    for (const EntryFacts& f : facts.chain)
        if (f.is_link) return true;
    return false;
}

std::string errno_text() {
    return std::strerror(errno);
}

}  // namespace

PathFacts path_facts(const fs::path& path) {
    return walk(path, false).facts;
}

TrustedRead read_trusted_file(const fs::path& file, std::size_t max_bytes, ReadProof proof) {
    TrustedRead r;
    Walk w = walk(file, true);
    const TrustDecision d = decide_path_trust(w.facts.chain, w.facts.complete);
    if (!(proof == ReadProof::NoLink ? d.exists : d.readable)) {
        r.status = d.exists || link_on(w.facts) ? TrustedRead::Status::Refused
                                                : TrustedRead::Status::Absent;
        r.reason = d.reason;
        return r;
    }
    const int fd = w.fds.back().fd;
    struct stat st {};
    if (w.facts.chain.back().is_directory || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (::fcntl(fd, F_GETFL) & O_PATH)) {
        r.reason = "pas un fichier lisible : " + file.string();
        return r;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.reason = "lecture impossible : " + errno_text();
            return r;
        }
        if (n == 0) break;
        if (r.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            r.status = TrustedRead::Status::TooLarge;
            r.bytes.clear();
            r.reason = "fichier trop volumineux : " + file.string();
            return r;
        }
        r.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    r.status = TrustedRead::Status::Read;
    return r;
}

bool write_into_protected_folder(const fs::path& folder, const std::string& name,
                                 const std::string& content, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "création impossible : " + folder.string() + " (" + errno_text() + ")";
        return false;
    }
    Walk w = walk(folder, false);
    std::string reason;
    if (!folder_fit_for_writing(w.facts, reason)) {
        error = "dossier refusé : " + reason;
        return false;
    }
    // The checked folder itself, reopened through its descriptor.
    const std::string held = "/proc/self/fd/" + std::to_string(w.fds.back().fd);
    Fd dir(::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + ".tmp";
    Fd file(dir.fd < 0 ? -1
                       : ::openat(dir.fd, temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    bool ok = file.fd >= 0;
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(file.fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(file.fd) == 0;
    file.reset();
    ok = ok && ::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) == 0;
    if (!ok) {
        error = "écriture impossible : " + (folder / name).string() + " (" + errno_text() + ")";
        if (dir.fd >= 0) ::unlinkat(dir.fd, temporary.c_str(), 0);
    }
    return ok;
}

struct HeldProgram::Impl {
    std::vector<Fd> fds;
};

HeldProgram::HeldProgram() : impl_(std::make_unique<Impl>()) {}

HeldProgram::~HeldProgram() = default;

std::unique_ptr<HeldProgram> HeldProgram::hold(const fs::path& program, std::string& reason) {
    Walk w = walk(program, true);
    const TrustDecision d = decide_path_trust(w.facts.chain, w.facts.complete);
    if (!d.runnable) {
        reason = d.reason;
        return nullptr;
    }
    if (w.facts.chain.back().is_directory || w.fds.size() < 2) {
        reason = "pas un programme : " + program.string();
        return nullptr;
    }
    std::unique_ptr<HeldProgram> held(new HeldProgram());
    held->path_ = program;
    // Started from the descriptors, so the file and folder that run are those checked, whatever
    // happens to their names meanwhile.
    held->program_ = "/proc/self/fd/" + std::to_string(w.fds.back().fd);
    held->working_dir_ = "/proc/self/fd/" + std::to_string(w.fds[w.fds.size() - 2].fd);
    held->impl_->fds = std::move(w.fds);
    return held;
}

void HeldProgram::release() {
    impl_->fds.clear();
}

}  // namespace platform
