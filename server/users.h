// The web host's login: a users file of lines "name:hash:requesterId" and
// HTTP Basic credentials checked against it.
//
// Hashes are crypt(3) strings as libxcrypt makes them (crypt_gensalt with
// the preferred method, yescrypt by default); `statgraph passwd` writes
// such lines. Lines starting with '#' and blank lines are ignored. A
// malformed line, a duplicate name, a hash that libxcrypt does not accept
// or a password stored in clear refuses the whole file, naming the line
// (never its hash).
//
// A check hashes the offered password with the stored setting and compares
// the whole output, so a wrong password and an unknown name (checked against
// a hash made at load time) cost the same. Hashing is costly on purpose
// (about 20 ms and 16 MiB for yescrypt), so at most MAX_PARALLEL_CHECKS run
// at once; further checks wait their turn (the web host's server runs them
// on a pool of its own, server/hash_pool.h, never on a request thread).
// Logins that passed a check are remembered for a minute
// (server/auth_cache.h): verified() answers for them without a hash.
//
// Every hash a check makes is counted (hashes(): /metrics shows it as
// statgraph_login_hashes_total).
//
// Threads: load once, then check() from any number of threads.
#ifndef STATGRAPH_SERVER_USERS_H
#define STATGRAPH_SERVER_USERS_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "server/auth_cache.h"

namespace webhost {

class UserTable {
public:
    static constexpr int MAX_PARALLEL_CHECKS = 2;

    bool parse(const std::string& text, const std::string& origin, std::string& error);
    bool load(const std::string& path, std::string& error);
    size_t size() const { return users_.size(); }

    // The requesterId of `name` when `password` is its password.
    std::optional<unsigned int> check(const std::string& name, const std::string& password) const;

    // The user and requesterId of an Authorization value that passed a
    // check within the cache's lifetime; remember() notes one that did.
    bool verified(const std::string& authorization, std::string& user, unsigned int& requesterId) const;
    void remember(const std::string& authorization, const std::string& user, unsigned int requesterId) const;
    // The keyed digest of an Authorization value (the cache's key): the
    // same for the same credentials, never the credentials.
    std::string credentialKey(const std::string& authorization) const { return verified_.key(authorization); }
    // The password hashes made so far by check().
    unsigned long long hashes() const { return hashes_.load(std::memory_order_relaxed); }

private:
    struct User {
        std::string hash;
        unsigned int requesterId;
    };
    std::map<std::string, User> users_;
    std::string decoyHash_;  // checked for unknown names

    mutable std::mutex slotsLock_;
    mutable std::condition_variable slotFree_;
    mutable int checksRunning_ = 0;
    mutable CredentialCache verified_;
    mutable std::atomic<unsigned long long> hashes_{0};
};

// A new crypt(3) hash of `password` with the preferred method and a random
// salt; false with the reason in `error`.
bool hashPassword(const std::string& password, std::string& hash, std::string& error);

// A user name fits a users line: not empty, at most 255 bytes, no ':' and
// no control character.
bool validUserName(const std::string& name);

// Splits the value of an Authorization header of the Basic scheme into name
// and password; false for another scheme or malformed credentials.
bool parseBasicAuthorization(const std::string& header, std::string& name, std::string& password);

// Overwrites the bytes of a string that held a secret.
void wipe(std::string& secret);

}  // namespace webhost

#endif
