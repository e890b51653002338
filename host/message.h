// vorn::message: the typed key/value message that the plug-in and the
// statistics service exchange.
//
// A field is addressed by a raw 32-bit key: the field id masked with
// 0x07FFFFFF, ORed with the tag of its type. u32 and be32 share a tag, as do
// the u32 and be32 arrays, so a be32 field is a u32 field whose value is an
// IPv4 address with the first octet in the most significant byte.
//
// Fields keep their insertion order (tests and the request log rely on it).
// Inserting a key that is already present replaces its value in place.
// Every read takes a default or tests presence first; operator[] on an
// absent array yields an empty array, so a failed request (a message without
// fields) reads as all defaults.
//
// A message is a value: copy it, move it, keep it per request. It has no
// locks; one message belongs to one thread at a time.
#ifndef STATGRAPH_HOST_MESSAGE_H
#define STATGRAPH_HOST_MESSAGE_H

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn {

enum : unsigned int {
    TAG_U32 = 0x08000000u,
    TAG_U64 = 0x10000000u,
    TAG_STRING = 0x20000000u,
    TAG_U32_ARRAY = 0x88000000u,
    TAG_U64_ARRAY = 0x90000000u,
    TAG_STRING_ARRAY = 0xA0000000u,
    ID_MASK = 0x07FFFFFFu,
    TAG_MASK = 0xF8000000u,
};

constexpr unsigned int rawKey(unsigned int id, unsigned int tag) { return (id & ID_MASK) | tag; }

// Typed keys: each wraps a field id and knows its raw key.
#define VORN_TYPED_ID(NAME, TAG)                                       \
    struct NAME {                                                      \
        unsigned int id;                                               \
        constexpr explicit NAME(unsigned int i) : id(i) {}             \
        constexpr unsigned int raw() const { return rawKey(id, TAG); } \
    }
VORN_TYPED_ID(u32_id, TAG_U32);
VORN_TYPED_ID(be32_id, TAG_U32);
VORN_TYPED_ID(u64_id, TAG_U64);
VORN_TYPED_ID(string_id, TAG_STRING);
VORN_TYPED_ID(u32_array_id, TAG_U32_ARRAY);
VORN_TYPED_ID(be32_array_id, TAG_U32_ARRAY);
VORN_TYPED_ID(u64_array_id, TAG_U64_ARRAY);
VORN_TYPED_ID(string_array_id, TAG_STRING_ARRAY);
#undef VORN_TYPED_ID

// The payload kind that a raw key's tag names; Invalid for an unknown tag.
enum class FieldKind { Invalid, U32, U64, String, U32Array, U64Array, StringArray };
FieldKind kindOf(unsigned int rawKey);
// "u32", "u64", "string", "u32_array", "u64_array", "string_array", or "".
const char* kindName(FieldKind kind);

using FieldValue = std::variant<unsigned int, unsigned long long, std::string, std::vector<unsigned int>,
                                std::vector<unsigned long long>, std::vector<std::string>>;

class message {
public:
    struct Field {
        unsigned int key;
        FieldValue value;
    };

    message() = default;

    // Typed operations.
    void insert(u32_id key, unsigned int value) { insert_u32(key.raw(), value); }
    void insert(be32_id key, unsigned int value) { insert_u32(key.raw(), value); }
    void insert(u64_id key, unsigned long long value) { insert_u64(key.raw(), value); }
    void insert(string_id key, const std::string& value) { insert_string(key.raw(), value); }
    void insert(u32_array_id key, std::vector<unsigned int> value) { insert_u32_array(key.raw(), std::move(value)); }
    void insert(be32_array_id key, std::vector<unsigned int> value) { insert_u32_array(key.raw(), std::move(value)); }
    void insert(u64_array_id key, std::vector<unsigned long long> value) {
        insert_u64_array(key.raw(), std::move(value));
    }
    void insert(string_array_id key, std::vector<std::string> value) {
        insert_string_array(key.raw(), std::move(value));
    }
    void insert_vector(u32_array_id key, unsigned int a, unsigned int b) { insert_u32_array(key.raw(), {a, b}); }

    unsigned int get(u32_id key, unsigned int def) const { return get_u32(key.raw(), def); }
    unsigned int get(be32_id key, unsigned int def) const { return get_be32(key.raw(), def); }
    unsigned long long get(u64_id key, unsigned long long def) const { return get_u64(key.raw(), def); }
    std::string get(string_id key, const std::string& def) const { return get_string(key.raw(), def); }
    std::vector<unsigned int> get(be32_array_id key) const { return get_be32_array(key.raw()); }

    bool has(u32_id key) const { return has_field(key.raw()); }
    bool has(u64_id key) const { return has_field(key.raw()); }
    bool has(string_id key) const { return has_field(key.raw()); }
    bool has(u32_array_id key) const { return has_array(key.raw()); }
    bool has(be32_array_id key) const { return has_array(key.raw()); }
    bool has(u64_array_id key) const { return has_array(key.raw()); }
    bool has(string_array_id key) const { return has_array(key.raw()); }

    // The array itself, or nullptr when the message has no such field: a
    // presence test and a read in one search.
    const std::vector<unsigned long long>* find(u64_array_id key) const { return find_u64_array(key.raw()); }
    const std::vector<std::string>* find(string_array_id key) const { return find_string_array(key.raw()); }

    const std::vector<unsigned int>& operator[](u32_array_id key) const { return get_u32_array_ref(key.raw()); }
    const std::vector<unsigned long long>& operator[](u64_array_id key) const { return get_u64_array_ref(key.raw()); }
    const std::vector<std::string>& operator[](string_array_id key) const { return get_string_array_ref(key.raw()); }

    // Raw operations, by raw key. An insert whose key's tag does not match
    // the value's type is ignored.
    void insert_u32(unsigned int raw, unsigned int value);
    void insert_u64(unsigned int raw, unsigned long long value);
    void insert_string(unsigned int raw, const std::string& value);
    void insert_u32_array(unsigned int raw, std::vector<unsigned int> value);
    void insert_u64_array(unsigned int raw, std::vector<unsigned long long> value);
    void insert_string_array(unsigned int raw, std::vector<std::string> value);

    unsigned int get_u32(unsigned int raw, unsigned int def) const;
    unsigned int get_be32(unsigned int raw, unsigned int def) const { return get_u32(raw, def); }
    unsigned long long get_u64(unsigned int raw, unsigned long long def) const;
    std::string get_string(unsigned int raw, const std::string& def) const;
    std::vector<unsigned int> get_be32_array(unsigned int raw) const { return get_u32_array_ref(raw); }
    const std::vector<unsigned int>& get_u32_array_ref(unsigned int raw) const;
    const std::vector<unsigned long long>& get_u64_array_ref(unsigned int raw) const;
    const std::vector<std::string>& get_string_array_ref(unsigned int raw) const;
    const std::vector<unsigned long long>* find_u64_array(unsigned int raw) const;
    const std::vector<std::string>* find_string_array(unsigned int raw) const;
    bool has_array(unsigned int raw) const { return has_field(raw); }
    bool has_field(unsigned int raw) const { return find(raw) != nullptr; }

    // Inserts a field as it is; false (and nothing changed) when the
    // value's type does not match the key's tag.
    bool insert_field(unsigned int raw, FieldValue value);
    // Appends a field without looking for an earlier one of the same key:
    // for a caller that knows the key is not there yet (the frame decoder,
    // which refuses repeated keys). False, and nothing changed, when the
    // value's type does not match the key's tag.
    bool append_field(unsigned int raw, FieldValue value);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    size_t size() const { return fields_.size(); }
    void clear() { fields_.clear(); }
    // Room for n fields without a reallocation (no change in content).
    void reserve(size_t n) { fields_.reserve(n); }

    bool operator==(const message& other) const;
    bool operator!=(const message& other) const { return !(*this == other); }

private:
    const FieldValue* find(unsigned int raw) const;
    void put(unsigned int raw, FieldValue value);

    std::vector<Field> fields_;
};

}  // namespace vorn

#endif
