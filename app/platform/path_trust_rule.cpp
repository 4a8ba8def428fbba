// The trust rule itself, the same on every system: facts in, proofs out.
#include "platform/path_trust.h"

namespace platform {

namespace {

// On the entry itself and on the folder that holds it: anything that changes what they hold
// (for a folder, adding a file next to a program is enough) or who may change them.
constexpr std::uint32_t CHANGE_RIGHTS = RIGHT_WRITE_DATA | RIGHT_APPEND_DATA | RIGHT_DELETE_CHILD |
                                        RIGHT_DELETE | RIGHT_WRITE_DAC | RIGHT_WRITE_OWNER |
                                        RIGHT_GENERIC_WRITE | RIGHT_GENERIC_ALL;
// On the folders further up: what lets a folder on the way be renamed, deleted or re-permitted.
// Adding a new entry next to it changes nothing on the way.
constexpr std::uint32_t SWAP_RIGHTS =
    RIGHT_DELETE_CHILD | RIGHT_DELETE | RIGHT_WRITE_DAC | RIGHT_WRITE_OWNER | RIGHT_GENERIC_ALL;

// Who else may use one of `rights` on the entry; empty when nobody.
std::string others_with(const EntryFacts& entry, std::uint32_t rights) {
    if (!entry.has_dacl) return "tout le monde (aucune liste d’accès)";
    for (const AccessEntry& ace : entry.access) {
        if (ace.inherit_only || ace.kind == AccessEntry::Kind::Deny) continue;
        if (ace.kind == AccessEntry::Kind::Other) return "entrée d’accès de type inconnu";
        if (!ace.trusted_account && (ace.mask & rights)) return ace.account;
    }
    return {};
}

bool owner_ok(const EntryFacts& entry, std::string& reason) {
    if (!entry.rights_known) {
        reason = "droits illisibles : " + entry.path;
        return false;
    }
    if (entry.owner_trusted) return true;
    reason = "propriétaire non approuvé (" + entry.owner + ") : " + entry.path;
    return false;
}

bool nobody_else_may(const EntryFacts& entry, std::uint32_t rights, std::string& reason) {
    const std::string who = others_with(entry, rights);
    if (who.empty()) return true;
    reason = "modifiable par " + who + " : " + entry.path;
    return false;
}

}  // namespace

TrustDecision decide_path_trust(const std::vector<EntryFacts>& chain, bool complete) {
    TrustDecision d;
    for (const EntryFacts& entry : chain) {
        if (!entry.is_link) continue;
        d.reason = "lien ou jonction sur le chemin : " + entry.path;
        return d;
    }
    if (chain.empty() || !complete) {
        // A part that exists but could not be opened (in use, refused) ends the walk too.
        const bool unopened = !chain.empty() && !chain.back().rights_known;
        d.reason = (unopened ? "inaccessible : " : "absent : ") +
                   (chain.empty() ? std::string() : chain.back().path);
        return d;
    }
    d.exists = true;

    const EntryFacts& target = chain.back();
    const EntryFacts* folder = chain.size() >= 2 ? &chain[chain.size() - 2] : nullptr;
    if (!owner_ok(target, d.reason) || (folder && !owner_ok(*folder, d.reason))) return d;
    if (!target.is_directory && target.hard_links != 1) {
        d.reason = "plusieurs liens physiques (" + std::to_string(target.hard_links) +
                   ") : " + target.path;
        return d;
    }
    d.readable = true;

    if (!nobody_else_may(target, CHANGE_RIGHTS, d.reason)) return d;
    if (folder && !nobody_else_may(*folder, CHANGE_RIGHTS, d.reason)) return d;
    for (std::size_t i = 0; i + 2 < chain.size(); ++i) {
        if (!owner_ok(chain[i], d.reason) || !nobody_else_may(chain[i], SWAP_RIGHTS, d.reason))
            return d;
    }
    d.runnable = true;
    return d;
}

bool folder_fit_for_writing(const PathFacts& facts, std::string& reason) {
    const TrustDecision d = decide_path_trust(facts.chain, facts.complete);
    if (!d.exists) {
        reason = d.reason;
        return false;
    }
    const EntryFacts& folder = facts.chain.back();
    if (!folder.is_directory) {
        reason = "pas un dossier : " + folder.path;
        return false;
    }
    // The folder alone: its own owner, and nobody else with a right that changes it.
    const TrustDecision own = decide_path_trust({folder}, true);
    reason = own.reason;
    return own.runnable;
}

TrustDecision check_path_trust(const std::filesystem::path& path) {
    const PathFacts facts = path_facts(path);
    return decide_path_trust(facts.chain, facts.complete);
}

}  // namespace platform
