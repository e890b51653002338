/*
 * Turns the JSON text of a reply fixture into messages, answers requests from them and writes
 * requests back out as log lines. loadFixture reads a file and hands its text to parseFixture,
 * which parses it strictly and lets parseInto walk the document; parseFields then builds one
 * message per "when" or "reply" object, picking the value parser from the key's type. The parsing
 * helpers report trouble by throwing, and parseFixture is the boundary where that becomes a false
 * result with an error text. Fixture::answer works later on the finished entries and changes
 * nothing in them.
 */
#include "tools/fixture.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/strict_json.h"

using Json = nlohmann::ordered_json;

namespace {

// Thrown inside the parser only; parseFixture turns it into its error.
struct FixtureError {
    // The complete message, place first, as in "f.json: replies[0].when: key ...".
    std::string text;
};

// Being noreturn lets the value parsers below end in a call to it without a return statement.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw FixtureError{where + ": " + what}; }

// One row maps a type name to its tag. The be32 rows reuse the u32 tags and differ only in how
// their values may be written.
struct TypeName {
    const char* name;
    unsigned int tag;
    bool be32;
};
// The key types of the fixture format and the tag of each.
const TypeName TYPES[] = {
    {"u32", vorn::TAG_U32, false},
    {"u64", vorn::TAG_U64, false},
    {"string", vorn::TAG_STRING, false},
    {"be32", vorn::TAG_U32, true},
    {"u32_array", vorn::TAG_U32_ARRAY, false},
    {"u64_array", vorn::TAG_U64_ARRAY, false},
    {"string_array", vorn::TAG_STRING_ARRAY, false},
    {"be32_array", vorn::TAG_U32_ARRAY, true},
};

// A parsed key. be32 travels beside raw because "be32 5" and "u32 5" give the same raw key, so the
// raw key cannot say whether a dotted address is allowed.
struct Key {
    unsigned int raw;
    bool be32;
};

// Splits at the first space, so a second space ends up in the id and is refused there as a
// non-digit.
Key parseKey(const std::string& text, const std::string& where) {
    size_t space = text.find(' ');
    if (space == std::string::npos) fail(where, "key \"" + text + "\" is not \"TYPE ID\"");
    std::string type = text.substr(0, space), id = text.substr(space + 1);
    const TypeName* t = nullptr;
    for (const TypeName& candidate : TYPES)
        if (type == candidate.name) t = &candidate;
    if (!t) fail(where, "key \"" + text + "\" has an unknown type \"" + type + "\"");
    // A bare "0x" is too short to count as hexadecimal; it is then checked as decimal and refused
    // for its "x".
    bool hex = id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X');
    std::string digits = hex ? id.substr(2) : id;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // These checks must precede stoull, which would accept signs and leading spaces and would
    // throw on overflow. Ten digits fit 64 bits in either base: ten hexadecimal digits are 40
    // bits.
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos || digits.size() > 10)
        fail(where, "key \"" + text + "\" has a malformed id \"" + id + "\"");
    unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
    // Compared while still 64 bits wide: narrowed first, 0x100000001 would pass as id 1.
    if (value > vorn::ID_MASK) fail(where, "key \"" + text + "\" has an id above 0x7FFFFFF");
    return Key{vorn::rawKey(unsigned(value), t->tag), t->be32};
}

// The JSON parser stores non-negative whole numbers as unsigned and negative ones as signed, so
// parsed text reaches the second branch with negatives only. There -1 becomes 4294967295. A number
// such as 1.0 is floating point and is refused.
unsigned int parseU32(const Json& v, const std::string& where) {
    if (v.is_number_unsigned()) {
        unsigned long long n = v.get<unsigned long long>();
        if (n > 0xFFFFFFFFull) fail(where, "value " + v.dump() + " is out of range for u32");
        return unsigned(n);
    }
    if (v.is_number_integer()) {
        long long n = v.get<long long>();
        if (n < -2147483648LL) fail(where, "value " + v.dump() + " is out of range for u32");
        return unsigned(static_cast<int>(n));
    }
    fail(where, "expected a whole number, found " + v.dump());
}

// Negative numbers are refused here, unlike in parseU32. The string form suits values above 2^53,
// which tools that keep JSON numbers as doubles would round.
unsigned long long parseU64(const Json& v, const std::string& where) {
    if (v.is_number_unsigned()) return v.get<unsigned long long>();
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        // strtoull reports overflow through errno and does not clear it on success. Twenty digits
        // is the length of the largest u64, so 99999999999999999999 passes the length test and is
        // caught by errno.
        errno = 0;
        if (!s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string::npos) {
            char* end = nullptr;
            unsigned long long n = strtoull(s.c_str(), &end, 10);
            if (errno == 0 && *end == '\0') return n;
        }
        fail(where, "value \"" + s + "\" is not a u64 in decimal digits");
    }
    fail(where, "expected a non-negative whole number or a string of digits, found " + v.dump());
}

unsigned int parseBe32(const Json& v, const std::string& where) {
    if (v.is_string()) {
        in_addr a;
        const std::string& s = v.get_ref<const std::string&>();
        if (inet_pton(AF_INET, s.c_str(), &a) != 1) fail(where, "value \"" + s + "\" is not a dotted IPv4 address");
        return ntohl(a.s_addr);
    }
    return parseU32(v, where);
}

std::string parseString(const Json& v, const std::string& where) {
    if (!v.is_string()) fail(where, "expected a string, found " + v.dump());
    return v.get<std::string>();
}

// Applies element to the members in order, adding the index to the place so that an error names,
// say, [2]. An empty array gives an empty vector, and one bad element refuses the whole fixture.
template <typename T, typename F>
std::vector<T> parseArray(const Json& v, const std::string& where, F element) {
    if (!v.is_array()) fail(where, "expected an array, found " + v.dump());
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) out.push_back(element(v[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

// Builds a message with its fields inserted in the order of the text, which ordered_json keeps.
vorn::message parseFields(const Json& obj, const std::string& where) {
    if (!obj.is_object()) fail(where, "expected an object of fields");
    vorn::message msg;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        std::string at = where + ": \"" + it.key() + "\"";
        Key key = parseKey(it.key(), where);
        // The check is on the raw key because different texts can name one field: "u32 16", "u32
        // 0x10" and "be32 16" are distinct JSON names with the same raw key.
        if (msg.has_field(key.raw)) fail(at, "repeats a field given earlier in the same object");
        const Json& v = it.value();
        switch (vorn::kindOf(key.raw)) {
            case vorn::FieldKind::U32: msg.insert_u32(key.raw, key.be32 ? parseBe32(v, at) : parseU32(v, at)); break;
            case vorn::FieldKind::U64: msg.insert_u64(key.raw, parseU64(v, at)); break;
            case vorn::FieldKind::String: msg.insert_string(key.raw, parseString(v, at)); break;
            case vorn::FieldKind::U32Array:
                // Both parsers have the same signature, so the choice is made once for the array;
                // elements of a be32_array may still mix numbers and dotted strings.
                msg.insert_u32_array(key.raw, parseArray<unsigned int>(v, at, key.be32 ? parseBe32 : parseU32));
                break;
            case vorn::FieldKind::U64Array:
                msg.insert_u64_array(key.raw, parseArray<unsigned long long>(v, at, parseU64));
                break;
            case vorn::FieldKind::StringArray:
                msg.insert_string_array(key.raw, parseArray<std::string>(v, at, parseString));
                break;
            case vorn::FieldKind::Invalid: fail(at, "unknown type");
        }
    }
    return msg;
}

// Fills out as it goes, so entries read before an error are already in it when fail throws;
// parseFixture clears them.
void parseInto(const Json& doc, const std::string& origin, Fixture& out) {
    if (!doc.is_object()) fail(origin, "the fixture must be a JSON object");
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "now" && it.key() != "replies") fail(origin, "unknown member \"" + it.key() + "\"");
    if (doc.contains("now")) {
        out.hasNow = true;
        const Json& now = doc["now"];
        // Stricter than parseU32, which would turn a negative time such as -1 into 4294967295. The
        // upper limit is still left to parseU32.
        if (!now.is_number_unsigned()) fail(origin + ": \"now\"", "expected seconds since the epoch, found " + now.dump());
        out.now = parseU32(now, origin + ": \"now\"");
    }
    if (!doc.contains("replies") || !doc["replies"].is_array()) fail(origin, "\"replies\" must be an array");
    const Json& replies = doc["replies"];
    for (size_t i = 0; i < replies.size(); ++i) {
        std::string where = origin + ": replies[" + std::to_string(i) + "]";
        const Json& e = replies[i];
        if (!e.is_object()) fail(where, "an entry must be an object with \"when\" and \"reply\"");
        for (auto it = e.begin(); it != e.end(); ++it)
            if (it.key() != "when" && it.key() != "reply") fail(where, "unknown member \"" + it.key() + "\"");
        // Must come before the lookups below: operator[] on a const Json requires the member to
        // exist.
        if (!e.contains("when") || !e.contains("reply")) fail(where, "needs both \"when\" and \"reply\"");
        Fixture::Entry entry;
        entry.when = parseFields(e["when"], where + ".when");
        entry.reply = parseFields(e["reply"], where + ".reply");
        out.entries.push_back(std::move(entry));
    }
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not well formed.
size_t utf8Length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 110 means 2, 1110 means 3, 11110 means 4. For
    // example 0xC3 >> 5 is 6, so two bytes. A continuation byte in this place gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the string counts as malformed, which also keeps the loop
    // below inside the string.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
    return n;
}

}  // namespace

// Entries are tried in file order, so specific ones belong before general ones. Extra fields in
// the request do not matter, and an entry with an empty "when" matches any request, hiding all
// entries after it.
vorn::message Fixture::answer(const vorn::message& request) const {
    for (const Entry& e : entries) {
        bool match = true;
        for (const vorn::message::Field& f : e.when.fields()) {
            bool found = false;
            for (const vorn::message::Field& r : request.fields())
                if (r.key == f.key && r.value == f.value) found = true;
            if (!found) {
                match = false;
                break;
            }
        }
        if (match) return e.reply;
    }
    return vorn::message();
}

bool parseFixture(const std::string& text, const std::string& origin, Fixture& out, std::string& error) {
    // Clears what an earlier load left, such as hasNow.
    out = Fixture();
    try {
        Json doc;
        std::string why;
        if (!config::parseStrictJson(text, doc, why)) fail(origin, why);
        parseInto(doc, origin, out);
        return true;
    } catch (const FixtureError& e) {
        // FixtureError has no base class, so the std::exception handler below would not catch it.
        error = e.text;
    } catch (const Json::exception& e) {
        error = origin + ": " + e.what();
    } catch (const std::exception& e) {
        error = origin + ": " + e.what();
    }
    // Drops the entries parsed before the error, so a caller never sees half a fixture.
    out = Fixture();
    return false;
}

// Reports a file that cannot be opened itself; errors in the text come from parseFixture with the
// path as their origin.
bool loadFixture(const std::string& path, Fixture& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseFixture(text.str(), path, out, error);
}

// Works from the raw key alone, so a field written as be32 in a fixture reads "u32" here.
std::string fieldKeyText(unsigned int rawKey) {
    char id[16];
    snprintf(id, sizeof id, "0x%X", rawKey & vorn::ID_MASK);
    const char* kind = vorn::kindName(vorn::kindOf(rawKey));
    return std::string(*kind ? kind : "unknown") + " " + id;
}

std::string jsonString(const std::string& bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t n = c >= 0x80 ? utf8Length(bytes, i) : 1;
        char esc[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || (c >= 0x80 && n == 0)) {
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.append(bytes, i, n);
            // A well-formed sequence is skipped whole, while the escaping branches advance one
            // byte, so decoding resumes right after a bad byte.
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// Writes the fields as an array of pairs, which keeps the message's order. An address appears as
// its plain number.
std::string requestLogLine(const vorn::message& request, unsigned int timeoutMs) {
    std::string line = "{\"timeout_ms\": " + std::to_string(timeoutMs) + ", \"fields\": [";
    bool first = true;
    for (const vorn::message::Field& f : request.fields()) {
        line += first ? "[" : ", [";
        first = false;
        line += jsonString(fieldKeyText(f.key)) + ", ";
        std::visit(
            [&line](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // Strings must be tested first: std::string also has size() and indexing, and the
                // last branch would print it as an array of numbers.
                if constexpr (std::is_same_v<T, std::string>) {
                    line += jsonString(v);
                } else if constexpr (std::is_arithmetic_v<T>) {
                    line += std::to_string(v);
                } else {
                    line += "[";
                    for (size_t i = 0; i < v.size(); ++i) {
                        if (i) line += ", ";
                        if constexpr (std::is_same_v<typename T::value_type, std::string>)
                            line += jsonString(v[i]);
                        else
                            line += std::to_string(v[i]);
                    }
                    line += "]";
                }
            },
            f.value);
        line += "]";
    }
    return line + "]}";
}
