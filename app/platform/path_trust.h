#pragma once
// How far a file or folder in a place that every local user may write to (the legacy product's
// folders at the root of the system drive, the host software's folder) may be trusted. Three uses
// need three proofs:
//  - existence (a detection clue): it exists and no link or junction stands on its path;
//  - reading inert values: besides, the entry and its folder belong to the administrators, the
//    system, the installer service or the current user, and a file has a single hard link (a
//    standard user cannot give a file away, so a planted one is refused);
//  - running it: besides, nobody else may write, delete, rename or re-permission the entry, its
//    folder or any folder above it.
// The rule is one pure function of facts; each system gathers the facts (Windows from the
// security descriptor, Linux from the owner and the mode bits) through open handles, and reads or
// runs through the very handles it checked.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Access-mask bits the rule looks at (the Windows values; Linux maps its mode bits onto them).
inline constexpr std::uint32_t RIGHT_WRITE_DATA = 0x0002;    // a folder: add a file
inline constexpr std::uint32_t RIGHT_APPEND_DATA = 0x0004;   // a folder: add a folder
inline constexpr std::uint32_t RIGHT_DELETE_CHILD = 0x0040;  // a folder: delete or rename entries
inline constexpr std::uint32_t RIGHT_DELETE = 0x00010000;
inline constexpr std::uint32_t RIGHT_WRITE_DAC = 0x00040000;
inline constexpr std::uint32_t RIGHT_WRITE_OWNER = 0x00080000;
inline constexpr std::uint32_t RIGHT_GENERIC_ALL = 0x10000000;
inline constexpr std::uint32_t RIGHT_GENERIC_WRITE = 0x40000000;
// What "Modify" grants (read, write, execute, delete).
inline constexpr std::uint32_t RIGHTS_MODIFY = 0x001301bf;
inline constexpr std::uint32_t RIGHTS_FULL = 0x001f01ff;

// One entry of an access list.
struct AccessEntry {
    // Allow: examined; Deny: only ever takes rights away; Other: an allow type the rule does not
    // know (object, callback, compound...), which counts as "others may write".
    enum class Kind { Allow, Deny, Other };
    Kind kind = Kind::Allow;
    // Administrators, SYSTEM, TrustedInstaller, the current user (or the owner, when it is one).
    bool trusted_account = false;
    bool inherit_only = false;  // applies to what is created below, not to this entry
    std::uint32_t mask = 0;
    std::string account;  // for the log
};

// What is known of one entry on the path.
struct EntryFacts {
    std::string path;  // for the log
    bool is_link = false;
    bool is_directory = false;
    bool rights_known = true;  // false: owner and access list could not be read
    bool owner_trusted = false;
    std::string owner;     // for the log
    bool has_dacl = true;  // false: no access list at all, everybody may do anything
    std::vector<AccessEntry> access;
    std::uint32_t hard_links = 1;
};

struct TrustDecision {
    bool exists = false;
    bool readable = false;
    bool runnable = false;
    // Why the first proof that failed did not hold (French, for the migration log).
    std::string reason;
};

// The rule. `chain`: the facts of each entry from the root of the path down to the entry itself;
// `complete` false when the walk stopped at a part that does not exist.
TrustDecision decide_path_trust(const std::vector<EntryFacts>& chain, bool complete);

// The facts of `path` and of every folder above it, gathered without following any link.
struct PathFacts {
    std::vector<EntryFacts> chain;
    bool complete = false;
};
PathFacts path_facts(const std::filesystem::path& path);

// The rule applied to the facts of `path` (existence, reading and running proofs).
TrustDecision check_path_trust(const std::filesystem::path& path);

// A file read for its values only when the reading proof holds, through the very handle whose
// facts were checked. A file that the site shares between workstations (every workstation's user
// writes it, a file server maps owners its own way) asks for less: no link on its path.
enum class ReadProof { TrustedOwner, NoLink };
struct TrustedRead {
    enum class Status { Read, Absent, Refused, TooLarge, Failed };
    Status status = Status::Failed;
    std::string bytes;
    std::string reason;  // French, for the log, unless Read
};
TrustedRead read_trusted_file(const std::filesystem::path& file, std::size_t max_bytes,
                              ReadProof proof = ReadProof::TrustedOwner);

// A folder that receives a file this program writes: it exists, no link stands on its path, and
// by its own owner and access list nobody else may write, delete or re-permission it (the folders
// above are held while the file is written, so they cannot be swapped). `reason` (French) when not.
bool folder_fit_for_writing(const PathFacts& facts, std::string& reason);

// Replaces `name` inside `folder` with `content`. A missing folder is created (with its missing
// parents) so that only the user, the system and the administrators may change it (Windows: a
// protected access list; Linux: mode 0700). An existing folder is used only when it is fit for
// writing (above). The file is written through the held folder: as a new entry first, then
// renamed over `name` (a link in its place is replaced, never followed). False with `error` set
// (French) otherwise.
bool write_into_protected_folder(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& content, std::string& error);

// A program held for running: the file, its folder and every folder above them open (Windows:
// without delete sharing, so none can be renamed, deleted or swapped) from the check until the
// process has started.
class HeldProgram {
  public:
    ~HeldProgram();
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    // Holds `program` when the running proof holds; nullptr with `reason` set otherwise.
    static std::unique_ptr<HeldProgram> hold(const std::filesystem::path& program,
                                             std::string& reason);
    // What to start and where: the held file and its held folder (Windows: their paths, which
    // nobody can change while held; Linux: the open descriptors themselves).
    const std::string& program() const { return program_; }
    const std::filesystem::path& working_dir() const { return working_dir_; }
    const std::filesystem::path& path() const { return path_; }
    // Lets every handle go (once the process has started).
    void release();

  private:
    struct Impl;
    HeldProgram();
    std::unique_ptr<Impl> impl_;
    std::filesystem::path path_;
    std::string program_;
    std::filesystem::path working_dir_;
};

}  // namespace platform
