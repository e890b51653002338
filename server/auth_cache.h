// Logins that were verified a moment ago, so that a logged-in user pays the
// password hash (about 20 ms and 16 MiB of yescrypt) about once a minute
// rather than on every page and image.
//
// An entry is a keyed digest (HMAC-SHA-256 with a key drawn at random when
// the cache is made, so it is worth nothing outside this process) of the
// whole Authorization value, with the user's name and requesterId; never
// the password. It counts for LIFETIME_MS from the check that verified it,
// however often it is used; at most CAPACITY entries are kept, the oldest
// making room. A lookup compares its digest with every entry's, each in
// constant time, so the time it takes says nothing about which bytes
// matched. Failed logins are never kept.
//
// Threads: any number at once (one lock).
#ifndef STATGRAPH_SERVER_AUTH_CACHE_H
#define STATGRAPH_SERVER_AUTH_CACHE_H

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace webhost {

class CredentialCache {
public:
    static constexpr size_t CAPACITY = 256;
    static constexpr long long LIFETIME_MS = 60000;

    CredentialCache();
    CredentialCache(const CredentialCache&) = delete;
    CredentialCache& operator=(const CredentialCache&) = delete;

    // True, with the user's name and requesterId, when `authorization` was
    // verified less than LIFETIME_MS before `nowMs` (steady clock).
    bool find(const std::string& authorization, long long nowMs, std::string& user, unsigned int& requesterId) const;
    void remember(const std::string& authorization, long long nowMs, const std::string& user, unsigned int requesterId);
    // Forgets every login (the users file was read again).
    void clear();

private:
    using Digest = std::array<unsigned char, 32>;
    struct Entry {
        Digest digest{};
        long long verifiedMs = 0;  // 0: empty
        std::string user;
        unsigned int requesterId = 0;
    };
    Digest digest(const std::string& authorization) const;

    unsigned char key_[32];
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace webhost

#endif
