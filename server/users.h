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
// A reload (SIGHUP) reads the file again: the new table serves the next
// check, and every remembered login is forgotten, so a user removed or
// given a new password logs in afresh against the new file; a login whose
// check ran on the old table is remembered only if its user is still
// there with the same requesterId. A file with an error leaves the table
// as it was.
//
// Threads: parse or load once, then check(), verified() and reload() from
// any number of threads.
#ifndef STATGRAPH_SERVER_USERS_H
#define STATGRAPH_SERVER_USERS_H

#include <condition_variable>
#include <map>
#include <memory>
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
    size_t size() const;
    // Reads `path` again (false with `error`, the table as it was, when
    // the file is refused or names no user).
    bool reload(const std::string& path, std::string& error);

    // The requesterId of `name` when `password` is its password.
    std::optional<unsigned int> check(const std::string& name, const std::string& password) const;

    // The user and requesterId of an Authorization value that passed a
    // check within the cache's lifetime; remember() notes one that did.
    bool verified(const std::string& authorization, std::string& user, unsigned int& requesterId) const;
    void remember(const std::string& authorization, const std::string& user, unsigned int requesterId) const;

private:
    struct User {
        std::string hash;
        unsigned int requesterId;
    };
    struct Table {
        std::map<std::string, User> users;
        std::string decoyHash;  // checked for unknown names
    };
    static bool parseTable(const std::string& text, const std::string& origin, Table& out, std::string& error);
    std::shared_ptr<const Table> table() const;

    mutable std::mutex tableLock_;  // guards table_ (the pointer; a table never changes)
    std::shared_ptr<const Table> table_ = std::make_shared<Table>();

    mutable std::mutex slotsLock_;
    mutable std::condition_variable slotFree_;
    mutable int checksRunning_ = 0;
    mutable CredentialCache verified_;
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
