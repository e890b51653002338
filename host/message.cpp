/*
 * Stores message fields in a vector and finds them by a linear search on the raw key. Each insert
 * passes through insert_field, which compares the type named by the key's tag with the type the
 * variant holds, and then through put, which replaces or appends. Each typed read goes through
 * find and then std::get_if, falling back to a default, an empty array or a null pointer. The
 * order of the vector is part of a message's value, because equality compares position by
 * position.
 */
#include "host/message.h"

namespace vorn {

namespace {

// Returned by reference for absent arrays. They live at namespace scope, so such a reference does
// not depend on the life of a message.
const std::vector<unsigned int> EMPTY_U32S;
const std::vector<unsigned long long> EMPTY_U64S;
const std::vector<std::string> EMPTY_STRINGS;

// The variant index that each kind holds.
size_t indexOf(FieldKind kind) {
    // The numbers are the positions of the types in FieldValue, so a change of order there must be
    // made here too.
    switch (kind) {
    case FieldKind::U32: return 0;
    case FieldKind::U64: return 1;
    case FieldKind::String: return 2;
    case FieldKind::U32Array: return 3;
    case FieldKind::U64Array: return 4;
    case FieldKind::StringArray: return 5;
    case FieldKind::Invalid: break;
    }
    // A variant that holds a value never has this index, so a key with an unknown tag fails the
    // type test of both insert_field and append_field.
    return std::variant_npos;
}

}  // namespace

FieldKind kindOf(unsigned int raw) {
    // The id bits play no part: 0x88000005 masks to 0x88000000 and gives U32Array.
    switch (raw & TAG_MASK) {
    case TAG_U32: return FieldKind::U32;
    case TAG_U64: return FieldKind::U64;
    case TAG_STRING: return FieldKind::String;
    case TAG_U32_ARRAY: return FieldKind::U32Array;
    case TAG_U64_ARRAY: return FieldKind::U64Array;
    case TAG_STRING_ARRAY: return FieldKind::StringArray;
    default: return FieldKind::Invalid;
    }
}

const char* kindName(FieldKind kind) {
    switch (kind) {
    case FieldKind::U32: return "u32";
    case FieldKind::U64: return "u64";
    case FieldKind::String: return "string";
    case FieldKind::U32Array: return "u32_array";
    case FieldKind::U64Array: return "u64_array";
    case FieldKind::StringArray: return "string_array";
    case FieldKind::Invalid: break;
    }
    return "";
}

// The first match wins, which matters if append_field has stored a key twice. The pointer leads
// into fields_, so an insert that reallocates the vector, or a clear, leaves it dangling.
const FieldValue* message::find(unsigned int raw) const {
    for (const Field& f : fields_)
        if (f.key == raw) return &f.value;
    return nullptr;
}

void message::put(unsigned int raw, FieldValue value) {
    for (Field& f : fields_) {
        if (f.key == raw) {
            // Only the value changes; the field keeps its position, and with it the message's
            // order.
            f.value = std::move(value);
            return;
        }
    }
    fields_.push_back(Field{raw, std::move(value)});
}

bool message::insert_field(unsigned int raw, FieldValue value) {
    // The test comes before put, so a mismatch cannot overwrite an earlier value under the same
    // key.
    if (indexOf(kindOf(raw)) != value.index()) return false;
    put(raw, std::move(value));
    return true;
}

bool message::append_field(unsigned int raw, FieldValue value) {
    if (indexOf(kindOf(raw)) != value.index()) return false;
    fields_.push_back(Field{raw, std::move(value)});
    return true;
}

// The static type of value selects the variant alternative, and the result of insert_field is
// dropped, so a mismatched key leaves no trace.
void message::insert_u32(unsigned int raw, unsigned int value) { insert_field(raw, value); }
void message::insert_u64(unsigned int raw, unsigned long long value) { insert_field(raw, value); }
void message::insert_string(unsigned int raw, const std::string& value) { insert_field(raw, value); }
void message::insert_u32_array(unsigned int raw, std::vector<unsigned int> value) {
    insert_field(raw, std::move(value));
}
void message::insert_u64_array(unsigned int raw, std::vector<unsigned long long> value) {
    insert_field(raw, std::move(value));
}
void message::insert_string_array(unsigned int raw, std::vector<std::string> value) {
    insert_field(raw, std::move(value));
}

unsigned int message::get_u32(unsigned int raw, unsigned int def) const {
    const FieldValue* v = find(raw);
    // std::get_if gives null when another type is held, so a missing field and one of the wrong
    // type both read as def.
    const unsigned int* p = v ? std::get_if<unsigned int>(v) : nullptr;
    return p ? *p : def;
}

unsigned long long message::get_u64(unsigned int raw, unsigned long long def) const {
    const FieldValue* v = find(raw);
    const unsigned long long* p = v ? std::get_if<unsigned long long>(v) : nullptr;
    return p ? *p : def;
}

std::string message::get_string(unsigned int raw, const std::string& def) const {
    const FieldValue* v = find(raw);
    const std::string* p = v ? std::get_if<std::string>(v) : nullptr;
    return p ? *p : def;
}

// The reference points into this message or at the shared empty array. Copy the array if it must
// outlast a change to the message.
const std::vector<unsigned int>& message::get_u32_array_ref(unsigned int raw) const {
    const FieldValue* v = find(raw);
    const auto* p = v ? std::get_if<std::vector<unsigned int>>(v) : nullptr;
    return p ? *p : EMPTY_U32S;
}

const std::vector<unsigned long long>& message::get_u64_array_ref(unsigned int raw) const {
    const FieldValue* v = find(raw);
    const auto* p = v ? std::get_if<std::vector<unsigned long long>>(v) : nullptr;
    return p ? *p : EMPTY_U64S;
}

const std::vector<std::string>& message::get_string_array_ref(unsigned int raw) const {
    const FieldValue* v = find(raw);
    const auto* p = v ? std::get_if<std::vector<std::string>>(v) : nullptr;
    return p ? *p : EMPTY_STRINGS;
}

// Unlike get_u64_array_ref, this lets the caller tell an absent array (null) from one that is
// present but empty.
const std::vector<unsigned long long>* message::find_u64_array(unsigned int raw) const {
    const FieldValue* v = find(raw);
    return v ? std::get_if<std::vector<unsigned long long>>(v) : nullptr;
}

const std::vector<std::string>* message::find_string_array(unsigned int raw) const {
    const FieldValue* v = find(raw);
    return v ? std::get_if<std::vector<std::string>>(v) : nullptr;
}

// Two messages with the same fields in a different order are unequal.
bool message::operator==(const message& other) const {
    if (fields_.size() != other.fields_.size()) return false;
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].key != other.fields_[i].key || fields_[i].value != other.fields_[i].value) return false;
    return true;
}

}  // namespace vorn
