/*
 * Keeps the login table: it parses users lines, hashes and checks passwords with crypt(3), and
 * splits Basic credentials into name and password. Parsing fills a fresh table, which is then
 * published by swapping a shared pointer under tableLock_, so a check keeps the table it began
 * with while a reload replaces it. The host asks verified() first, then check(), then remember(),
 * which looks at the current table again before it caches the login. Hashing runs outside both
 * locks; slotsLock_ guards only the count of running checks.
 */
#include "server/users.h"

#include <crypt.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "text/requester.h"

namespace webhost {

namespace {

// A length difference goes into diff and the common part is still walked, so the time depends on
// the shorter length and not on where the first wrong byte stands.
bool constantTimeEqual(const char* a, size_t aLen, const char* b, size_t bLen) {
    // Same length for the same method and salt; compare every byte anyway.
    unsigned char diff = aLen == bLen ? 0 : 1;
    size_t n = aLen < bLen ? aLen : bLen;
    // A bit once set in diff stays set: 'a' ^ 'c' is 0x61 ^ 0x63 = 0x02, and later equal bytes
    // only OR in zero.
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// crypt_rn of `password` with `setting` compared with `setting` itself
// (a stored hash is its own setting).
bool matches(const std::string& password, const std::string& hash) {
    // crypt_data is 32 KiB: on the heap, not on a request thread's stack.
    auto data = std::make_unique<crypt_data>();
    memset(data.get(), 0, sizeof *data);
    const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), int(sizeof *data));
    // A failed crypt shows as null or as a string starting with '*', and either counts as no
    // match. `out` points into `data`, so the comparison has to come before the wipe.
    bool ok = out && out[0] != '*' && constantTimeEqual(out, strlen(out), hash.data(), hash.size());
    // A plain memset just before the memory is freed may be optimised away; explicit_bzero is not.
    explicit_bzero(data.get(), sizeof *data);
    return ok;
}

// A stored hash is complete when hashing any password with it as the
// setting yields a string of the same length and the same setting part (up
// to the last '$'); a hash cut short or mistyped would match no password.
bool completeHash(const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    memset(data.get(), 0, sizeof *data);
    // Any password would do here, since the length and the setting part do not depend on it.
    const char* out = crypt_rn("", hash.c_str(), data.get(), int(sizeof *data));
    if (!out || out[0] == '*') return false;
    std::string made = out;
    // For "$6$ab$XYZ" cut is 5, so the first six characters, "$6$ab$", must come back unchanged.
    // The part after them differs, as the password does.
    size_t cut = hash.rfind('$');
    return made.size() == hash.size() && made.compare(0, cut + 1, hash, 0, cut + 1) == 0;
}

// Gives 0 to 63 for the standard alphabet and -1 for anything else, '=' and the URL variant's '-'
// and '_' included.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict base64 with padding; false on any other byte.
bool decodeBase64(const std::string& in, std::string& out) {
    out.clear();
    // Only whole groups of four are decoded. Empty input passes and gives an empty result.
    if (in.size() % 4 != 0) return false;
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(in[i + size_t(k)]);
            // '=' counts as padding only in the last two places of the last group. Anywhere else
            // it reaches base64Value(), which returns -1.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return false;  // data after padding
            v[k] = base64Value(c);
            if (v[k] < 0) return false;
        }
        // Four 6-bit values make 24 bits, read back as up to three bytes. "TWE=" gives 19, 22, 4
        // and a padded 0, so word is 0x4D6100; with pad 1 the bytes 0x4D and 0x61 come out: "Ma".
        unsigned int word = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out.push_back(char(word >> 16));
        if (pad < 2) out.push_back(char(word >> 8 & 0xFF));
        if (pad < 1) out.push_back(char(word & 0xFF));
    }
    return true;
}

}  // namespace

bool validUserName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    // A ':' would split both the users line and the Basic credentials in the wrong place. Bytes
    // from 0x80 up pass, so UTF-8 names are allowed; the unsigned type keeps them from comparing
    // as negative.
    for (unsigned char c : name)
        if (c == ':' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Stops at the first bad line and may leave `out` partly filled, so callers pass a fresh table and
// drop it on false.
bool UserTable::parseTable(const std::string& text, const std::string& origin, Table& out, std::string& error) {
    std::map<std::string, User>& users = out.users;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline leaves the '\r' of a CRLF ending, which would otherwise become part of the
        // requesterId.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string where = origin + ":" + std::to_string(number);
        // Leading blanks matter only for skipping blank and comment lines. They are not trimmed
        // from a name.
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t a = line.find(':');
        // Without a first colon a is npos and a + 1 would wrap to 0, so the second search is
        // skipped. Exactly two colons are accepted.
        size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos || line.find(':', b + 1) != std::string::npos) {
            error = where + ": not a line \"name:hash:requesterId\"";
            return false;
        }
        std::string name = line.substr(0, a), hash = line.substr(a + 1, b - a - 1), id = line.substr(b + 1);
        if (!validUserName(name)) {
            error = where + ": the user name is empty or holds a control character";
            return false;
        }
        // Besides clear text this refuses traditional DES hashes, which have no '$' prefix.
        if (hash.empty() || hash[0] != '$') {
            error = where + ": the password of \"" + name +
                    "\" is not a crypt hash (make the line with statgraph passwd; passwords are never stored in clear)";
            return false;
        }
        int check = crypt_checksalt(hash.c_str());
        // A legacy method can still be verified, so its users keep their login.
        if (check != CRYPT_SALT_OK && check != CRYPT_SALT_METHOD_LEGACY) {
            error = where + ": the hash of \"" + name + "\" is not one this system's crypt accepts";
            return false;
        }
        // This costs one full hash per user, so the time to load grows with the number of users.
        if (!completeHash(hash)) {
            error = where + ": the hash of \"" + name + "\" is cut short or damaged (no password could match it)";
            return false;
        }
        User user;
        user.hash = hash;
        if (!text::parseRequesterId(id, user.requesterId)) {
            error = where + ": the requesterId of \"" + name + "\" is not an unsigned 32-bit number";
            return false;
        }
        // emplace leaves an existing entry alone and reports it, so a second line for a name is an
        // error and not silently ignored.
        if (!users.emplace(name, user).second) {
            error = where + ": \"" + name + "\" is listed twice";
            return false;
        }
    }
    // Made afresh for each table, even an empty one, so check() has a setting to hash with for a
    // name it does not find.
    if (!hashPassword("decoy password of unknown names", out.decoyHash, error)) return false;
    return true;
}

// The slow parsing happens before the lock is taken; only the pointer swap is done under it.
// Unlike reload(), this accepts a text that names no user.
bool UserTable::parse(const std::string& text, const std::string& origin, std::string& error) {
    auto table = std::make_shared<Table>();
    if (!parseTable(text, origin, *table, error)) return false;
    std::lock_guard<std::mutex> hold(tableLock_);
    table_ = std::move(table);
    return true;
}

namespace {

bool readUsersFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the users file " + path + ": " + strerror(errno);
        return false;
    }
    std::ostringstream all;
    // An empty file inserts nothing and sets failbit on `all`, but str() still returns the empty
    // text and the read counts as a success.
    all << in.rdbuf();
    text = all.str();
    return true;
}

}  // namespace

bool UserTable::load(const std::string& path, std::string& error) {
    std::string text;
    return readUsersFile(path, text, error) && parse(text, path, error);
}

bool UserTable::reload(const std::string& path, std::string& error) {
    std::string text;
    auto table = std::make_shared<Table>();
    if (!readUsersFile(path, text, error) || !parseTable(text, path, *table, error)) return false;
    if (table->users.empty()) {
        error = "the users file " + path + " names no user, so nobody could log in";
        return false;
    }
    // Swapped and forgotten under one lock, which remember() takes too: a
    // login checked on the old table is either forgotten here or tested
    // against the new one there.
    std::lock_guard<std::mutex> hold(tableLock_);
    table_ = std::move(table);
    verified_.clear();
    return true;
}

// Only the pointer is copied under the lock. The caller's reference keeps that table alive after a
// reload has swapped in another.
std::shared_ptr<const UserTable::Table> UserTable::table() const {
    std::lock_guard<std::mutex> hold(tableLock_);
    return table_;
}

size_t UserTable::size() const { return table()->users.size(); }

std::optional<unsigned int> UserTable::check(const std::string& name, const std::string& password,
                                             std::string* checkedHash) const {
    // crypt reads a C string: a password with a NUL byte would be checked
    // only up to it.
    if (password.find('\0') != std::string::npos) return std::nullopt;
    // Held to the end of the function, because `it` and `hash` refer into this table.
    const std::shared_ptr<const Table> table = this->table();
    auto it = table->users.find(name);
    const std::string& hash = it == table->users.end() ? table->decoyHash : it->second.hash;
    {
        // The slot is counted under the lock, but the lock is released before hashing; otherwise
        // checks would run one after another.
        std::unique_lock<std::mutex> hold(slotsLock_);
        slotFree_.wait(hold, [this] { return checksRunning_ < MAX_PARALLEL_CHECKS; });
        ++checksRunning_;
    }
    bool ok = matches(password, hash);
    // A plain count that orders no other data, so relaxed is enough.
    hashes_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(slotsLock_);
        --checksRunning_;
    }
    // One slot became free, so one waiter is woken, after the unlock so that it need not block on
    // the mutex again.
    slotFree_.notify_one();
    // The decoy hash can match its own fixed password, so a match alone is not enough: without the
    // end() test an unknown name would be read through the end iterator.
    if (!ok || it == table->users.end()) return std::nullopt;
    if (checkedHash) *checkedHash = hash;
    return it->second.requesterId;
}

namespace {

// A steady clock, so a change of the system time neither prolongs nor shortens a remembered login.
long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool UserTable::verified(const std::string& authorization, std::string& user, unsigned int& requesterId) const {
    return verified_.find(authorization, steadyMs(), user, requesterId);
}

void UserTable::remember(const std::string& authorization, const std::string& user, unsigned int requesterId,
                         const std::string& hash) const {
    // A check that ran on a table a reload has replaced since: the user
    // gone, another requesterId or another password.
    std::lock_guard<std::mutex> hold(tableLock_);
    auto it = table_->users.find(user);
    if (it == table_->users.end() || it->second.requesterId != requesterId) return;
    // An empty hash means the caller has none to compare, and then only the user and the
    // requesterId are tested.
    if (!hash.empty() && it->second.hash != hash) return;
    verified_.remember(authorization, steadyMs(), user, requesterId);
}

bool hashPassword(const std::string& password, std::string& hash, std::string& error) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No prefix: the preferred method; no random bytes given: from the system.
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, int(sizeof setting))) {
        error = std::string("cannot make a salt: ") + strerror(errno);
        return false;
    }
    auto data = std::make_unique<crypt_data>();
    memset(data.get(), 0, sizeof *data);
    const char* out = crypt_rn(password.c_str(), setting, data.get(), int(sizeof *data));
    if (!out || out[0] == '*') {
        error = std::string("cannot hash the password: ") + strerror(errno);
        return false;
    }
    // Copied before the wipe, since `out` points into `data`. On failure `hash` is left as it was.
    hash = out;
    explicit_bzero(data.get(), sizeof *data);
    return true;
}

// Both outputs are written as soon as a colon is found, so with an empty name the result is false
// although they have changed.
bool parseBasicAuthorization(const std::string& header, std::string& name, std::string& password) {
    size_t space = header.find(' ');
    // A first space at 5 means a scheme of exactly five letters; a header without a space gives
    // npos and fails too.
    if (space != 5 || strncasecmp(header.c_str(), "basic", 5) != 0) return false;
    size_t start = header.find_first_not_of(' ', space);
    if (start == std::string::npos) return false;
    size_t end = header.find_last_not_of(" \t");
    std::string decoded;
    bool ok = decodeBase64(header.substr(start, end + 1 - start), decoded);
    // Only the first colon splits, so a password may contain more: "bob:a:b" gives "bob" and
    // "a:b".
    size_t colon = ok ? decoded.find(':') : std::string::npos;
    if (colon != std::string::npos) {
        name = decoded.substr(0, colon);
        password = decoded.substr(colon + 1);
    }
    wipe(decoded);
    return colon != std::string::npos && !name.empty();
}

// clear() alone only resets the length and leaves the old bytes in the buffer, so they are
// overwritten first.
void wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

}  // namespace webhost
