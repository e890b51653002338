#include "server/auth_cache.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>

CredentialCache::CredentialCache() : entries_(CAPACITY) {
    // Without a key of its own the digests could be made elsewhere: no cache
    // is better than that.
    if (RAND_bytes(key_, sizeof key_) != 1) abort();
}

CredentialCache::Digest CredentialCache::digest(const std::string& authorization) const {
    Digest d{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_, int(sizeof key_), reinterpret_cast<const unsigned char*>(authorization.data()),
         authorization.size(), d.data(), &length);
    return d;
}

bool CredentialCache::find(const std::string& authorization, long long nowMs, std::string& user,
                           unsigned int& requesterId) const {
    const Digest d = digest(authorization);
    std::lock_guard<std::mutex> hold(lock_);
    const Entry* found = nullptr;
    // Every entry is compared, whatever matched before.
    for (const Entry& e : entries_) {
        const bool live = e.verifiedMs && nowMs - e.verifiedMs < LIFETIME_MS;
        const bool same = CRYPTO_memcmp(e.digest.data(), d.data(), d.size()) == 0;
        if (live & same) found = &e;
    }
    if (!found) return false;
    user = found->user;
    requesterId = found->requesterId;
    return true;
}

void CredentialCache::remember(const std::string& authorization, long long nowMs, const std::string& user,
                               unsigned int requesterId) {
    const Digest d = digest(authorization);
    std::lock_guard<std::mutex> hold(lock_);
    // The same login again, else an empty or the oldest entry.
    Entry* slot = &entries_[0];
    for (Entry& e : entries_) {
        if (e.verifiedMs && CRYPTO_memcmp(e.digest.data(), d.data(), d.size()) == 0) {
            slot = &e;
            break;
        }
        if (e.verifiedMs < slot->verifiedMs) slot = &e;
    }
    slot->digest = d;
    slot->verifiedMs = nowMs > 0 ? nowMs : 1;
    slot->user = user;
    slot->requesterId = requesterId;
}
