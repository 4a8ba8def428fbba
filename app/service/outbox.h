#pragma once
// Requests that could not leave because nothing answered (neither the service nor the mail
// server), kept until they can be sent. One file per request in a folder private to the user,
// protected at rest like the SMTP password, written atomically. Bounded in count and size: a
// request past the bound is refused, an older one is never dropped. Thread-safe; every call does
// disk work, so none belongs on the GUI thread except count(), which reads a cached number.
#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"

// Whom a request was made for. It leaves under that identity or not at all: after the workstation
// is set up for another client, another distributor or another service, it is not sent.
struct RequestIdentity {
    std::string client_number;
    std::int64_t distributor_id = 0;
    std::string service_address;  // the API base URL; empty for an entry that recorded none
    bool operator==(const RequestIdentity&) const = default;
};

struct KeptRequest {
    RequestIdentity identity;
    std::string request_id;       // also sent as the X-Request-Id header
    std::int64_t created_ms = 0;  // milliseconds since the epoch
    records::ActionButton button;
    std::string description;
    std::string first_name;
    std::string host_name;
    QByteArray screenshot_png;  // the PNG exactly as it would have been sent (base64 on disk)
};

// How much may wait: a request past either bound is refused.
struct OutboxLimits {
    std::size_t max_requests = 20;
    std::uint64_t max_bytes = 200ull * 1024 * 1024;
};

class Outbox {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    using Limits = OutboxLimits;
    static constexpr std::size_t MAX_REQUESTS = OutboxLimits{}.max_requests;
    static constexpr std::uint64_t MAX_BYTES = OutboxLimits{}.max_bytes;
    static constexpr std::chrono::hours MAX_AGE{24 * 7};
    // No single entry is read past this (a screenshot is under 9.5 MB before base64).
    static constexpr std::uint64_t MAX_ENTRY_BYTES = 64ull * 1024 * 1024;

    // `folder`: where the entries live; `key_dir`: where the at-rest key lives (the
    // configuration folder, as for the SMTP password).
    Outbox(std::filesystem::path folder, std::filesystem::path key_dir, Clock clock = {},
           Limits limits = {});

    struct KeepResult {
        bool kept = false;
        std::string message;  // French; why the request was not kept
    };
    // A new request id and the current time, for a request about to be sent.
    KeptRequest new_request() const;
    KeepResult keep(const KeptRequest& request);

    struct Entry {
        std::filesystem::path file;
        std::uint64_t bytes = 0;
    };
    // Oldest first; also refreshes count().
    std::vector<Entry> entries();
    // The request of an entry, or nullopt when it cannot be read (damaged, foreign, too large).
    std::optional<KeptRequest> load(const Entry& entry) const;
    bool remove(const Entry& entry);
    // Removes entries older than MAX_AGE; returns what they were (button labels for the notice).
    // An entry that cannot be read is judged by its file name's time.
    std::vector<KeptRequest> remove_expired();
    // Removes every entry; the number removed.
    std::size_t discard_all();
    // Entries waiting, as of the last look at the folder.
    std::size_t count() const;

    // Runs (on the keeping thread) after a request was kept: the sender wakes up.
    void set_on_kept(std::function<void()> on_kept);

    const std::filesystem::path& folder() const { return folder_; }
    std::chrono::system_clock::time_point now() const;

  private:
    std::filesystem::path ensure_folder(std::string& error) const;
    std::vector<Entry> scan() const;

    std::filesystem::path folder_;
    std::filesystem::path key_dir_;
    Clock clock_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::size_t count_ = 0;
    std::function<void()> on_kept_;
};
