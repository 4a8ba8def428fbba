// Trust on the update and migration paths, against the real Win32 calls: the private download
// folder and the held installer, the signer pinning with a test certificate, the owner and
// access-list check of legacy paths, the held program, the registered uninstaller, and an
// uninstaller that outlives the program waiting for it.
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include "migration/legacy_detection.h"
#include "migration/legacy_removal.h"
#include "pinning_certificates.h"
#include "platform/code_signature.h"
#include "platform/path_trust.h"
#include "platform/paths.h"
#include "platform/private_download.h"
#include "platform/process.h"
#include "wine_checks.h"

namespace wine_checks {

using namespace std::chrono_literals;

namespace {

// True for a file, a folder or a link. Whatever makes the attributes unreadable counts as absent,
// so a refused lookup looks the same as a path that does not exist.
bool present(const fs::path& p) {
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string utf8_of(const fs::path& p) {
    return platform::path_to_utf8(p);
}

// Binary mode keeps the bytes exact: check_private_download loads this whole executable through
// here, and text mode would turn "\r\n" into "\n" and could stop at a 0x1A byte. A file that
// cannot be opened gives the same empty string as an empty one.
std::string read_text(const fs::path& p) {
    FILE* f = _wfopen(p.c_str(), L"rb");
    if (!f) return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Applies an access list written in SDDL ("D:P(A;;FA;;;WD)") to `path`.
bool set_dacl(const fs::path& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return false;
    BOOL present_dacl = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // `dacl` is set to point inside `sd`, so it has no memory of its own. That is why `sd` is
    // freed only after the list has been applied.
    GetSecurityDescriptorDacl(sd, &present_dacl, &dacl, &defaulted);
    // The protected flag cuts inheritance from the parent folder. Without it, entries inherited
    // from the scratch folder would be added to the SDDL ones and a case would no longer test just
    // the list it spells out.
    const DWORD rc =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    return rc == ERROR_SUCCESS;
}

// A new folder with the access list written in SDDL (Wine keeps an access list given at creation,
// not one set on a folder afterwards).
bool create_folder_with_dacl(const fs::path& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // CreateDirectoryW makes a single level and fails on a name that exists. The caller therefore
    // creates the parent first and gives each case a folder name of its own.
    const bool created = CreateDirectoryW(path.c_str(), &sa) != 0;
    LocalFree(sd);
    return created;
}

// Gives the path to the account whose SID is written as text. Windows lets an ordinary process
// name few owners besides its own user, so false is an expected answer, and check_path_trust reads
// the owner back before it relies on it.
bool set_owner(const fs::path& path, const wchar_t* sid_text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(sid_text, &sid)) return false;
    const DWORD rc =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr);
    LocalFree(sid);
    return rc == ERROR_SUCCESS;
}

// The SIDs (as text) that the access list of `path` grants anything to; nullopt when unreadable.
std::optional<std::vector<std::string>> granted_sids(const fs::path& path, bool& protected_dacl) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return std::nullopt;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    protected_dacl = (control & SE_DACL_PROTECTED) != 0;
    std::vector<std::string> out;
    // A null list, which on Windows means full access for everyone, skips the loop and gives an
    // empty vector. Callers that test for trusted accounts must therefore treat empty as a
    // failure, not as "nobody has access".
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        // Type 0 is the plain allow entry, the layout that the cast below relies on. Deny entries
        // grant nothing, and object entries hold their SID at another offset, so reading SidStart
        // from one would give garbage.
        if (!GetAce(dacl, i, &raw) || static_cast<ACE_HEADER*>(raw)->AceType != 0) continue;
        LPWSTR text = nullptr;
        // The SID is stored inside the entry and SidStart is its first field, so the address of
        // that field is the SID. The text is allocated by the call and goes back through
        // LocalFree.
        if (ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(raw)->SidStart, &text)) {
            out.push_back(platform::path_to_utf8(fs::path(std::wstring(text))));
            LocalFree(text);
        }
    }
    LocalFree(sd);
    return out;
}

// The SID of the account running the checks, as text. The buffer receives both the TOKEN_USER
// structure and the SID it points to, so the text must be made while the buffer is alive. A
// failure gives an empty string, which equals no granted SID, so the access-list checks fail
// instead of passing by accident.
std::string user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[512];
    DWORD size = sizeof buffer;
    std::string out;
    if (token && GetTokenInformation(token, TokenUser, buffer, size, &size)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
            out = platform::path_to_utf8(fs::path(std::wstring(text)));
            LocalFree(text);
        }
    }
    if (token) CloseHandle(token);
    return out;
}

// A self-signed test certificate (DER) with the given common name.
std::string test_certificate(const wchar_t* cn) {
    BYTE name[256];
    DWORD size = sizeof name;
    // `size` goes in as the room in `name` and comes back as the length of the encoded name, which
    // is the length the blob below needs.
    if (!CertStrToNameW(X509_ASN_ENCODING, cn, CERT_X500_NAME_STR, nullptr, name, &size, nullptr))
        return {};
    CERT_NAME_BLOB blob{size, name};
    // The zero and null arguments leave key, algorithm and validity dates to the system's
    // defaults. A null result becomes an empty string, which check_signer_pinning takes as a
    // reason to skip.
    PCCERT_CONTEXT cert =
        CertCreateSelfSignCertificate(0, &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!cert) return {};
    // The encoded bytes belong to the certificate context, so they are copied before it is freed.
    std::string der(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    CertFreeCertificateContext(cert);
    return der;
}

std::string sha1_thumbprint(const std::string& der) {
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()));
    if (!cert) return {};
    BYTE hash[20];
    DWORD size = sizeof hash;
    std::string out;
    if (CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
        char buf[3];
        for (DWORD i = 0; i < size; ++i) {
            // Two digits for each byte, leading zero included: 0x0a gives "0a", and 20 bytes give
            // 40 characters. With a plain "%x" small bytes would shorten the text and shift the
            // pairs that check_signer_pinning cuts out of it. The third place in `buf` is for the
            // terminator.
            std::snprintf(buf, sizeof buf, "%02x", hash[i]);
            out += buf;
        }
    }
    CertFreeCertificateContext(cert);
    return out;
}

}  // namespace

// Walks one held file through its life: create, write, seal, read, launch, verify, discard. At
// each stage the test tries from outside what the hold must prevent, so the order of the steps
// matters: the first open is tried before the seal, and the others need the sealed file.
void check_private_download() {
    std::string error;
    const fs::path dir = platform::private_download_dir(error, scratch() / "prive" / "updates");
    CHECK_MSG(!dir.empty(), error);
    bool protected_dacl = false;
    const auto sids = granted_sids(dir, protected_dacl);
    if (!sids) {
        wcheck::skip("private folder access list", "GetNamedSecurityInfoW does not answer here");
    } else {
        if (protected_dacl || !running_under_wine()) {
            CHECK(protected_dacl);
        } else {
            wcheck::skip("private folder access list is protected",
                         "Wine does not report the protected flag");
        }
        const std::string me = user_sid();
        // Starts false for an empty list, because a loop over nothing would otherwise report
        // success. The accounts accepted are the current user, the system (S-1-5-18) and the
        // administrators group (S-1-5-32-544); one other SID turns the result false for good.
        bool only_trusted = !sids->empty();
        for (const auto& s : *sids)
            only_trusted &= s == me || s == "S-1-5-18" || s == "S-1-5-32-544";
        CHECK_MSG(only_trusted, "granted: " + std::to_string(sids->size()) + " account(s)");
    }

    // The installer: written alone, then held for reading without write or delete sharing.
    const fs::path file = dir / "Velorin2_Setup_v9.9.9.exe";
    // A file of the same name is already there, as after an interrupted download. create() has to
    // cope with it, and the size check after the seal shows that nothing of "leftover" remains.
    write_text(file, "leftover");
    platform::HeldFile held;
    CHECK_MSG(held.create(file, error), error);
    // The content is this very program because the later steps need a real executable: the first
    // two bytes must read "MZ", and launch() has to start it in the "--touch" role.
    const std::string program = read_text(self());
    CHECK(held.write(program.data(), program.size()));
    // This open agrees to every kind of sharing, so it does not itself object to the other handle.
    // A refusal then comes from the sharing mode of the held handle, which is what is being
    // tested.
    HANDLE other = CreateFileW(file.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    CHECK_MSG(other == INVALID_HANDLE_VALUE, "nobody else opens it while it is written");
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    CHECK_MSG(held.seal(error), error);
    CHECK_EQ(held.size(), static_cast<std::uint64_t>(program.size()));
    char head[2] = {};
    CHECK_EQ(held.read_at(0, head, 2), static_cast<std::int64_t>(2));
    CHECK(head[0] == 'M' && head[1] == 'Z');
    other = CreateFileW(file.c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    CHECK_MSG(other == INVALID_HANDLE_VALUE, "no writer while it is held");
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    CHECK_MSG(!DeleteFileW(file.c_str()), "not deleted while it is held");
    const fs::path planted = dir / "planted.exe";
    write_text(planted, "MZ evil");
    // Replacing a file by a rename needs delete access to the target, just as deleting it does. A
    // handle that does not share deletion therefore blocks both ways of putting another program
    // under this name.
    CHECK_MSG(!MoveFileExW(planted.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING),
              "not replaced while it is held");
    const fs::path moved = dir.parent_path() / "ailleurs";
    // A rename that succeeds is undone at once, because the steps below still use `dir` and `file`
    // under their old paths.
    if (MoveFileExW(dir.c_str(), moved.c_str(), 0)) {
        MoveFileExW(moved.c_str(), dir.c_str(), 0);
        if (running_under_wine()) {
            wcheck::skip("folder of a held file cannot be renamed",
                         "Wine renames a folder that holds an open file");
        } else {
            CHECK_MSG(false, "its folder is not renamed while it is held");
        }
    } else {
        CHECK(true);
    }

    // It starts from the held file (a child role of this program writes the marker).
    const fs::path marker = dir / "lance.txt";
    // launch() reports that the process was started, not that it has finished its work, so the
    // marker is waited for afterwards. The file carries no signature here: launch() itself does
    // not ask for one, and the verification is tested separately below.
    const auto launched = held.launch({"--touch", platform::path_to_utf8(marker)}, dir);
    CHECK_MSG(launched.ok, launched.error);
    CHECK(wcheck::wait_until(10s, [&] { return present(marker); }));

    // Unsigned, or signed by nobody the build names: refused through the held handle.
    platform::Publisher publisher;
    // A publisher has to be named for the first check to get as far as the signature. With an
    // empty Publisher the answer is the other error, "aucun éditeur", as the second check shows,
    // and it would say nothing about the file being unsigned.
    publisher.thumbprints = {std::string(64, 'A')};
    const auto unsigned_check = platform::verify_installer_signature(held, "", publisher);
    CHECK(!unsigned_check.trusted);
    CHECK_MSG(unsigned_check.error.find("pas signé") != std::string::npos, unsigned_check.error);
    const auto no_publisher = platform::verify_installer_signature(held, "", platform::Publisher{});
    CHECK_MSG(no_publisher.error.find("aucun éditeur") != std::string::npos, no_publisher.error);
    held.discard();
}

// Checks the match between a certificate and the publisher named by the build in two ways: by
// thumbprint on certificates made on the spot, and by key pin on fixed ones. Only the first half
// depends on the system being able to make a certificate, but a skip there leaves the function and
// skips both.
void check_signer_pinning() {
    const std::string der = test_certificate(L"CN=Editeur de test Velorin2");
    const std::string other = test_certificate(L"CN=Autre editeur");
    if (der.empty() || other.empty()) {
        wcheck::skip("signer pinning", "CertCreateSelfSignCertificate does not answer here");
        return;
    }
    const std::string sha1 = sha1_thumbprint(der);
    CHECK_EQ(sha1.size(), std::size_t(40));
    struct Case {
        const char* what;
        platform::Publisher publisher;
        bool matches;
    };
    // The text goes through the program's own parser instead of straight into the list, so each
    // case covers parsing and matching together. by_key does the same for key pins.
    const auto by_thumbprint = [](const std::string& t) {
        platform::Publisher p;
        p.thumbprints = platform::parse_thumbprints(t);
        return p;
    };
    const auto by_key = [](const std::string& pin) {
        platform::Publisher p;
        p.key_pins = platform::parse_key_pins(pin);
        return p;
    };
    std::string spaced;  // "ab:cd ..." as a certificate viewer shows it
    // The separator alternates with the position: i = 0 adds ":", i = 2 adds " ", i = 4 adds ":"
    // again. "abcdef12" becomes "ab:cd ef:12 ", with a space at the end. The parser must drop
    // these inside a thumbprint and still split at the comma after "00FF".
    for (std::size_t i = 0; i < sha1.size(); i += 2)
        spaced += sha1.substr(i, 2) + (i % 4 ? " " : ":");
    const std::vector<Case> cases = {
        {"SHA-1 thumbprint", by_thumbprint(sha1), true},
        {"thumbprint with separators, among others", by_thumbprint("00FF, " + spaced), true},
        {"another thumbprint", by_thumbprint(std::string(40, '0')), false},
        {"nothing named", platform::Publisher{}, false},
    };
    for (const auto& c : cases) {
        wcheck::report(platform::certificate_matches_publisher(der, "", c.publisher) == c.matches,
                       __FILE__, __LINE__, std::string("pinning: ") + c.what);
    }
    // The same pin list against another certificate, then against bytes that are no certificate at
    // all. The first shows that the answer depends on the certificate, the second that undecodable
    // input is a plain "no match".
    CHECK(!platform::certificate_matches_publisher(other, "", by_thumbprint(sha1)));
    CHECK(!platform::certificate_matches_publisher("not a certificate", "", by_thumbprint(sha1)));

    // Key pins, computed by openssl: the system's encoding of the key gives the same digest, and
    // names shared with an impostor never pass.
    using namespace pinning;
    struct KeyCase {
        const char* what;
        const std::string& signer;
        const std::string& issuer;
        const char* pin;
        bool matches;
    };
    // A pin may name the signer's key or that of the certificate that issued it. The renewed row
    // is what sets a key pin apart from a thumbprint: the certificate is new, so its thumbprint
    // changes, but the key and its pin stay the same. The impostor rows pass their own issuer too,
    // so neither level may match.
    const KeyCase key_cases[] = {
        {"signer's key", SIGNER_DER, AUTHORITY_DER, SIGNER_KEY_PIN, true},
        {"signer's key, base64", SIGNER_DER, AUTHORITY_DER, SIGNER_KEY_PIN_BASE64, true},
        {"issuing certificate's key", SIGNER_DER, AUTHORITY_DER, AUTHORITY_KEY_PIN, true},
        {"renewed on the same key", RENEWED_SIGNER_DER, AUTHORITY_DER, SIGNER_KEY_PIN, true},
        {"impostor, signer's key", IMPOSTOR_DER, IMPOSTOR_AUTHORITY_DER, SIGNER_KEY_PIN, false},
        {"impostor, authority's key", IMPOSTOR_DER, IMPOSTOR_AUTHORITY_DER, AUTHORITY_KEY_PIN,
         false},
    };
    for (const auto& c : key_cases) {
        wcheck::report(
            platform::certificate_matches_publisher(c.signer, c.issuer, by_key(c.pin)) == c.matches,
            __FILE__, __LINE__, std::string("key pinning: ") + c.what);
    }
}

// Trust has two levels here. A file may be readable, which follows from its owner, without being
// runnable, which also needs access lists that let nobody else change it. The cases move one
// property at a time so that a wrong answer points to one rule.
void check_path_trust() {
    const fs::path dir = scratch() / "confiance" / "Velorin";
    const fs::path file = dir / "config.ini";
    write_text(file, "[client]\ncode=C1\n");
    const auto mine = platform::check_path_trust(file);
    CHECK_MSG(mine.exists && mine.readable, mine.reason);
    // Whether the file may be run depends on the folders above the scratch folder, which differ
    // between machines. It is noted for the log and not checked.
    wcheck::note("own scratch file runnable here: " + std::string(mine.runnable ? "yes" : "no") +
                 (mine.reason.empty() ? "" : " (" + mine.reason + ")"));
    CHECK(!platform::check_path_trust(dir / "absent.ini").exists);
    const auto read = platform::read_trusted_file(file, 1024);
    CHECK(read.status == platform::TrustedRead::Status::Read);
    CHECK_EQ(read.bytes, std::string("[client]\ncode=C1\n"));

    // Everyone may write it: still read (the owner is trusted), never run.
    if (!set_dacl(file, L"D:P(A;;FA;;;SY)(A;;0x1301bf;;;WD)")) {
        wcheck::skip("access list check", "SetNamedSecurityInfoW does not answer here");
    } else {
        // In these lists "D:P" starts a protected access list, and the last field of each entry
        // names the account: SY the system, BA the administrators, WD everyone, AU signed-in
        // users. The entry for WD is what must cost the file its runnable status.
        const auto open = platform::check_path_trust(file);
        CHECK(open.readable && !open.runnable);
        CHECK_MSG(open.reason.find("modifiable par") != std::string::npos, open.reason);
        // Read for everyone, write for the system and the administrators only.
        CHECK(set_dacl(file, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)"));
        const auto locked = platform::check_path_trust(file);
        CHECK_MSG(locked.readable, locked.reason);
        // `chain` ends with the path itself, so passing just its last element judges the file by
        // its own owner and access list. The whole chain would bring in the folders above and make
        // the result depend on where the scratch folder lies.
        CHECK_MSG(
            platform::decide_path_trust({platform::path_facts(file).chain.back()}, true).runnable,
            "the file's own access list holds");
        // An allow entry of a type the rule does not know counts as "others may write".
        if (set_dacl(file, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(OA;;FR;;;WD)")) {
            // "OA" is an object allow entry. It grants no more than reading here, but a rule that
            // cannot interpret an entry cannot tell that, so the refusal must name the unknown
            // type and not pass over it.
            const auto unknown = platform::path_facts(file).chain.back();
            const auto d = platform::decide_path_trust({unknown}, true);
            CHECK_MSG(!d.runnable && d.reason.find("type inconnu") != std::string::npos, d.reason);
        } else {
            wcheck::skip("unknown access entry type", "an object entry cannot be set here");
        }
        CHECK(set_dacl(file, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)"));
        // An inherit-only entry concerns what is created below, not the folder itself.
        CHECK(set_dacl(dir, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;WD)"));
        // The "IO" in "OICIIO" marks the entry for everyone as inherit-only. A rule that ignored
        // that flag would see full control for everyone on this folder and refuse it.
        const auto folder = platform::path_facts(dir).chain.back();
        CHECK_MSG(platform::decide_path_trust({folder}, true).runnable, folder.path);
    }
    // Owned by another ordinary account: looked at, never read.
    const fs::path planted = scratch() / "confiance" / "planted.ini";
    write_text(planted, "x");
    PSID read_owner = nullptr;
    PSECURITY_DESCRIPTOR owner_sd = nullptr;
    // The owner is set and then read back, because a call that reports success does not prove that
    // the change was kept. S-1-5-32-545 is the built-in Users group, which spares the test from
    // creating a second account.
    const bool owner_set =
        set_owner(planted, L"S-1-5-32-545") &&
        GetNamedSecurityInfoW(planted.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &read_owner, nullptr, nullptr, nullptr, &owner_sd) == ERROR_SUCCESS;
    std::string owner_text;
    LPWSTR owner_sid = nullptr;
    if (owner_set && read_owner && ConvertSidToStringSidW(read_owner, &owner_sid)) {
        owner_text = platform::path_to_utf8(fs::path(std::wstring(owner_sid)));
        LocalFree(owner_sid);
    }
    // `read_owner` points into this descriptor, so it is released only after the SID has been
    // turned into text.
    if (owner_sd) LocalFree(owner_sd);
    if (owner_text != "S-1-5-32-545") {
        wcheck::skip("owner check", "the owner cannot be changed here");
    } else {
        // The path is reported as existing although its content may not be used. The reader must
        // answer Refused, so that a caller can tell a file it must not believe from one that is
        // not there.
        const auto foreign = platform::check_path_trust(planted);
        CHECK(foreign.exists && !foreign.readable);
        CHECK_MSG(foreign.reason.find("propriétaire") != std::string::npos, foreign.reason);
        CHECK(platform::read_trusted_file(planted, 1024).status ==
              platform::TrustedRead::Status::Refused);
    }

    // A legacy folder that every user may modify: its file is found and read, nothing run.
    const fs::path legacy = scratch() / "confiance-v1" / "_Install" / "Velorin";
    write_text(legacy / "config.ini", "[client]\ncode=C42\n");
    if (set_dacl(legacy, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)")) {
        bool prot = false;
        // A successful set_dacl is not enough proof that the folder kept its list, so the list is
        // read back. S-1-5-11 is the SID behind "AU" in the text above; without it the folder is
        // not open to every user and the case would test nothing.
        const auto sids = granted_sids(legacy, prot);
        std::string seen;
        for (const auto& sid : sids.value_or(std::vector<std::string>{})) seen += sid + " ";
        if (seen.find("S-1-5-11") == std::string::npos) {
            wcheck::skip("legacy folder open to every user",
                         "a folder's access list does not hold here (read back: " + seen + ")");
        } else {
            CHECK(migration::v1_path_exists(legacy / "config.ini", false));
            const auto d = platform::check_path_trust(legacy / "config.ini");
            CHECK_MSG(d.readable && !d.runnable, d.reason);
            std::string reason;
            // hold() refuses on trust alone, before anything is started, so an .ini file serves as
            // well as a program here. The null pointer comes with a reason that names who may
            // modify the path.
            CHECK(platform::HeldProgram::hold(legacy / "config.ini", reason) == nullptr);
            CHECK_MSG(reason.find("modifiable par") != std::string::npos, reason);
        }
    }
}

// Held from the check until the process has started: the program and its folder can be neither
// deleted nor renamed meanwhile; the process starts from them; afterwards they are let go.
void check_held_program() {
    const fs::path dir = scratch() / "tenu" / "Velorin";
    // Not "Uninstall.exe": under that name this program plays the legacy uninstaller.
    const fs::path exe = dir / "programme.exe";
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::copy_file(self(), exe, fs::copy_options::overwrite_existing, ec);
    std::string reason;
    // hold() gives null when the path is not trusted, which can be the fault of a folder above the
    // scratch folder. That says nothing about holding, so the check is skipped, not failed.
    auto held = platform::HeldProgram::hold(exe, reason);
    if (!held) {
        wcheck::skip("held program", "the scratch folder is not trusted here: " + reason);
        return;
    }
    CHECK_MSG(!DeleteFileW(exe.c_str()), "not deleted while held");
    // Neither its folder nor the folder above can be renamed (and a junction put in its place).
    for (const fs::path& folder : {dir, dir.parent_path()}) {
        const fs::path moved = folder.parent_path() / "Ailleurs";
        const bool renamed = MoveFileExW(folder.c_str(), moved.c_str(), 0) != 0;
        // Undone at once, otherwise `exe` and `dir` would no longer lead anywhere and every later
        // check would fail for the wrong reason. For `dir` the new name lies in "tenu", for its
        // parent directly in the scratch folder.
        if (renamed) MoveFileExW(moved.c_str(), folder.c_str(), 0);
        wcheck::report(!renamed, __FILE__, __LINE__,
                       "held folder is not renamed: " + utf8_of(folder.filename()));
    }
    const fs::path planted = dir / "planted.exe";
    write_text(planted, "MZ evil");
    CHECK_MSG(!MoveFileExW(planted.c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING),
              "not replaced while held");

    const fs::path marker = dir / "lance.txt";
    platform::RunOptions options;
    options.timeout = 20s;
    options.working_dir = held->working_dir();
    bool still_held_at_start = false;
    // A plain pointer is enough for the callback: `held` keeps the object until the reset further
    // down, after run_process has returned.
    platform::HeldProgram* holder = held.get();
    options.on_started = [&] {
        // The deletion has to be tried before release(). In the other order it would no longer say
        // anything about the hold at the moment the process started.
        still_held_at_start = !DeleteFileW(exe.c_str());
        holder->release();
    };
    const auto r = platform::run_process(held->program(), {"--touch", utf8_of(marker)}, options);
    CHECK_MSG(r.exited(), r.error);
    CHECK(still_held_at_start);
    CHECK(present(marker));
    held.reset();
    // The deletion is itself the test: it succeeds once no handle blocks it. It is repeated for a
    // while because Windows can keep a program file busy for a moment after its process has ended.
    CHECK_MSG(wcheck::wait_until(5s, [&] { return DeleteFileW(exe.c_str()) != 0; }),
              "let go once started");
}

// The local copy of the site's configuration: a new folder gets the protected list; an existing
// one is written into only when nobody else may change it (its owner alone is not enough).
void check_protected_folder_write() {
    const fs::path root = scratch() / "copie-locale";
    std::string error;
    const fs::path fresh = root / "neuf" / "Velorin2";
    // Nothing here has created `fresh` or its parents, so this call has to make the folders as
    // well as the file.
    CHECK_MSG(platform::write_into_protected_folder(fresh, "Velorin2.ini", "un", error), error);
    CHECK_EQ(read_text(fresh / "Velorin2.ini"), std::string("un"));
    bool protected_dacl = false;
    const auto sids = granted_sids(fresh, protected_dacl);
    const std::string me = user_sid();
    // An unreadable list gives nullopt and so false, and the loop then runs over an empty vector.
    // Unlike check_private_download, this fails the check where the list cannot be read.
    bool only_trusted = sids && !sids->empty();
    for (const auto& s : sids.value_or(std::vector<std::string>{}))
        only_trusted &= s == me || s == "S-1-5-18" || s == "S-1-5-32-544";
    CHECK_MSG(only_trusted, "a new folder is given the protected list");
    // The second write meets a folder that already exists and so goes through the trust rule: the
    // list given to a new folder must satisfy the rule for existing ones. Reading back exactly
    // "deux" shows that the file was replaced, not appended to.
    CHECK_MSG(platform::write_into_protected_folder(fresh, "Velorin2.ini", "deux", error), error);
    CHECK_EQ(read_text(fresh / "Velorin2.ini"), std::string("deux"));

    struct Case {
        const char* what;
        const wchar_t* sddl;
        bool written;
    };
    // In the third row "WD" stands for two things: in the rights field it is the right to change
    // the access list, in the last field it is everyone. Such an account cannot write files yet
    // but could grant itself that right, so the folder must be refused as well.
    const Case cases[] = {
        {"every signed-in user may modify it",
         L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", false},
        {"everyone may modify it", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)",
         false},
        {"everyone may re-permission it", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;WD;;;WD)",
         false},
        {"others may only read it", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;WD)", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path existing = root / ("existant-" + std::to_string(++n)) / "Velorin2";
        std::error_code ec;
        fs::create_directories(existing.parent_path(), ec);
        if (!create_folder_with_dacl(existing, c.sddl)) {
            wcheck::skip(std::string("existing folder: ") + c.what, "the folder cannot be made");
            continue;
        }
        // The fixture must hold: Wine keeps only what Unix mode bits can say of an access list.
        const auto facts = platform::path_facts(existing).chain.back();
        // The folder is judged by the program's own rule before the write. If the verdict differs
        // from what the row expects, the system did not keep the list, and a result from the write
        // would describe another case than the one named.
        if (platform::decide_path_trust({facts}, true).runnable != c.written) {
            wcheck::skip(std::string("existing folder: ") + c.what,
                         "this access list is not kept here (Wine keeps what mode bits can say)");
            continue;
        }
        const bool written =
            platform::write_into_protected_folder(existing, "Velorin2.ini", "trois", error);
        // The return value and the file on disk must both agree with the expectation, so a refusal
        // that still left a file behind would fail.
        wcheck::report(
            written == c.written && present(existing / "Velorin2.ini") == c.written, __FILE__,
            __LINE__,
            std::string("existing folder: ") + c.what + (c.written ? ": written" : ": refused"),
            error);
    }
}

// cmd and powershell come from the system folder, never from PATH or the current folder.
void check_system_tools() {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // The call returns the length without the terminator, so exactly `n` characters are taken from
    // the buffer.
    const std::string system = platform::path_to_utf8(fs::path(std::wstring(folder, n)));
    const std::string cmd = platform::system_tool("cmd");
    CHECK_EQ(cmd, system + "\\cmd.exe");
    CHECK_EQ(platform::system_tool("powershell"),
             system + "\\WindowsPowerShell\\v1.0\\powershell.exe");
    // A "cmd.exe" planted in the current folder is not the one run.
    const fs::path here = scratch() / "outils";
    std::error_code ec;
    fs::create_directories(here, ec);
    fs::copy_file(self(), here / "cmd.exe", fs::copy_options::overwrite_existing, ec);
    platform::RunOptions options;
    options.working_dir = here;
    options.timeout = 20s;
    // The planted copy has no "/c" role in run_child_role, while the real cmd ends with the 7 it
    // is given. The exit code therefore tells which of the two was started.
    const auto r = platform::run_process(cmd, {"/c", "exit", "7"}, options);
    CHECK_MSG(r.exited() && r.exit_code == 7, r.exited() ? std::to_string(r.exit_code) : r.error);
}

void check_registered_uninstaller() {
    const auto root = scratch() / "inscrit";
    migration::LegacyPaths paths;
    paths.install_dir = root / "_Install" / "Velorin";
    paths.uninstaller_log = root / "VLR_V1_uninstall.log";
    paths.registry_hint = [] { return false; };
    // The registered uninstaller lives elsewhere; the folder's "Uninstall.exe" must not run.
    const fs::path registered = root / "Programmes" / "Velorin" / "unins000.exe";
    write_text(paths.install_dir / "Uninstall.exe", "planted");
    std::error_code ec;
    fs::create_directories(registered.parent_path(), ec);
    fs::copy_file(self(), registered, ec);
    // The usual shape of an uninstall command: a quoted path followed by a switch. The lookup must
    // return the path without quotes and without "/LOG".
    const std::string command = "\"" + platform::path_to_utf8(registered) + "\" /LOG";
    paths.uninstall_entries = [command] {
        return std::vector<migration::UninstallEntry>{{"Velorin 1.6", "", command}};
    };
    migration::set_legacy_paths(paths);
    CHECK_EQ(platform::path_to_utf8(migration::v1_registered_uninstaller().value_or(fs::path())),
             platform::path_to_utf8(registered));
    std::vector<std::string> ran;
    migration::RemovalHooks hooks;
    hooks.windows_steps = true;
    hooks.pause = [](double) {};
    hooks.run = [&](const std::string& program, const std::vector<std::string>&,
                    const platform::RunOptions& options) {
        ran.push_back(program + (options.end_with_caller ? " ends" : " outlives"));
        if (options.on_started) options.on_started();
        platform::RunResult r;
        r.status = platform::RunResult::Status::Exited;
        r.exit_code = 0;
        return r;
    };
    migration::set_removal_hooks_for_tests(hooks);
    // Emptied first, so that the log searches below see the lines of this run and not those of
    // earlier checks.
    clear_log();
    migration::uninstall_or_cleanup_v1();
    if (log_contains("emplacement non fiable")) {
        std::string why;
        for (const auto& l : log_lines()) why += l + " | ";
        wcheck::skip("registered uninstaller run",
                     "the scratch folder is not trusted here: " + why);
    } else {
        CHECK(!ran.empty());
        // Only the first program started is fixed by this check. It must be the registered one,
        // not the "Uninstall.exe" in the install folder, and it must be allowed to outlive the
        // caller.
        CHECK_MSG(!ran.empty() && ran[0] == platform::path_to_utf8(registered) + " outlives",
                  ran.empty() ? "" : ran[0]);
    }
    CHECK(log_contains("Désinstalleur inscrit au registre"));
    migration::reset_removal_hooks();
    migration::reset_legacy_paths();

    // The real registry: an entry of the new program is never taken for the legacy one, nor an
    // entry whose name merely contains the legacy product's.
    const std::wstring key = std::wstring(
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
        L"Uninstall\\{VLR2-WINE-NEW-PROGRAM}");
    for (const wchar_t* name : {L"Velorin2 2.1.8", L"Outil Velorin Cloud"}) {
        set_text_value(HKEY_LOCAL_MACHINE, key, L"DisplayName", name);
        set_text_value(HKEY_LOCAL_MACHINE, key, L"UninstallString",
                       L"\"C:\\Velorin2\\unins000.exe\"");
        // Clearing the replacement sends the lookup to the real registry, where the entry has just
        // been written. The install folder stays that of the test.
        paths.uninstall_entries = nullptr;
        migration::set_legacy_paths(paths);
        CHECK(!migration::v1_registered_uninstaller().has_value());
        migration::reset_legacy_paths();
    }
    // The legacy product's own entry, found through its install location.
    set_text_value(HKEY_LOCAL_MACHINE, key, L"DisplayName", L"Outil de support");
    // The name now holds nothing of the product, so the match has to come from the location. It is
    // written with a trailing backslash that install_dir does not have, and the comparison must
    // see past it. The uninstall command is still the one written in the loop above, hence the
    // expected path.
    set_text_value(HKEY_LOCAL_MACHINE, key, L"InstallLocation",
                   wide(platform::path_to_utf8(paths.install_dir)) + L"\\");
    migration::set_legacy_paths(paths);
    CHECK_EQ(platform::path_to_utf8(migration::v1_registered_uninstaller().value_or(fs::path())),
             std::string("C:\\Velorin2\\unins000.exe"));
    CHECK(migration::v1_uninstall_entry().has_value());
    migration::reset_legacy_paths();
    // The key lies in the real machine-wide registry, so it is removed to keep it from later
    // lookups.
    delete_key(HKEY_LOCAL_MACHINE, key);
}

// The timing carries the test. The sleeper writes its marker after 3000 ms and the middle process
// is killed after 1500 ms, so the child has time to start and is still asleep when its parent
// dies. The marker then shows whether the child lived on.
void check_uninstaller_outlives_caller() {
    for (const bool outlive : {true, false}) {
        const fs::path marker = scratch() / (outlive ? "survit.txt" : "tue.txt");
        platform::RunOptions options;
        options.timeout = 30s;
        // A middle process waits for the "uninstaller" (a sleeper that then writes the marker)
        // and is killed meanwhile, as Velorin2 would be by a log-off.
        const std::vector<std::string> args = {"--wait-on-child", platform::path_to_utf8(marker),
                                               outlive ? "outlive" : "end"};
        PROCESS_INFORMATION pi{};
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring line =
            wide(platform::windows_command_line(platform::path_to_utf8(self()), args));
        // Started directly and not through run_process, because the test needs the process handle
        // to kill it halfway. CreateProcessW may write into the command line, hence the modifiable
        // string.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &si, &pi)) {
            CHECK_MSG(false, "start the middle process");
            continue;
        }
        Sleep(1500);
        TerminateProcess(pi.hProcess, 1);
        // TerminateProcess returns before the process is really gone, so its end is waited for
        // before the marker is looked for.
        WaitForSingleObject(pi.hProcess, 5000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        // For the ordinary child the good result is that nothing appears, so that round waits the
        // full 8 seconds. This is well beyond the 1.5 seconds or so that a surviving sleeper would
        // still need.
        const bool written = wcheck::wait_until(8s, [&] { return present(marker); });
        wcheck::report(written == outlive, __FILE__, __LINE__,
                       outlive ? "an uninstaller outlives the program waiting for it"
                               : "an ordinary child ends with the program");
    }
}

// The middle process of check_uninstaller_outlives_caller. It blocks in run_process and is
// normally killed there, so the result is not looked at and the return value matters only if the
// child finishes first.
int wait_on_child_role(const fs::path& marker, bool outlive) {
    platform::RunOptions options;
    options.timeout = 60s;
    options.end_with_caller = !outlive;
    platform::run_process(platform::path_to_utf8(self()),
                          {"--sleep-touch", "3000", platform::path_to_utf8(marker)}, options);
    return 0;
}

}  // namespace wine_checks
