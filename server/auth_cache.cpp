#include "server/auth_cache.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace webhost {

namespace {

// OpenSSL's libcrypto, loaded when the first cache is made rather than with
// the program: mapped, it holds about 1.4 MiB resident, and only a web host
// that checks logins makes a cache. The calls keep the types of OpenSSL's
// own declarations.
struct Crypto {
    decltype(&::HMAC) hmac;
    decltype(&::EVP_sha256) sha256;
    decltype(&::RAND_bytes) randomBytes;
    decltype(&::CRYPTO_memcmp) equalBytes;
};

template <typename F>
void resolve(void* library, const char* name, F& into) {
    into = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

const Crypto& crypto() {
    static const Crypto loaded = [] {
        Crypto c{};
        void* library = dlopen(STATGRAPH_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
        resolve(library, "HMAC", c.hmac);
        resolve(library, "EVP_sha256", c.sha256);
        resolve(library, "RAND_bytes", c.randomBytes);
        resolve(library, "CRYPTO_memcmp", c.equalBytes);
        if (!c.hmac || !c.sha256 || !c.randomBytes || !c.equalBytes) {
            fprintf(stderr, "statgraph: cannot use %s for the login cache: %s\n", STATGRAPH_LIBCRYPTO,
                    library ? "a function is missing" : dlerror());
            abort();
        }
        return c;
    }();
    return loaded;
}

}  // namespace

CredentialCache::CredentialCache() : entries_(CAPACITY) {
    // Without a key of its own the digests could be made elsewhere: no cache
    // is better than that.
    if (crypto().randomBytes(key_, sizeof key_) != 1) abort();
}

CredentialCache::Digest CredentialCache::digest(const std::string& authorization) const {
    Digest d{};
    unsigned int length = 0;
    const Crypto& c = crypto();
    c.hmac(c.sha256(), key_, int(sizeof key_), reinterpret_cast<const unsigned char*>(authorization.data()),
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
        const bool same = crypto().equalBytes(e.digest.data(), d.data(), d.size()) == 0;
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
        if (e.verifiedMs && crypto().equalBytes(e.digest.data(), d.data(), d.size()) == 0) {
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

void CredentialCache::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    for (Entry& e : entries_) e = Entry();
}

}  // namespace webhost
