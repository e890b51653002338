/*
 * Holds one constant row per source kind and finds a row by its number.
 */
#include "statd/kinds.h"

namespace statd {

namespace {

// Rows must stand in kind order, kind 1 first: kindFacts indexes by kind - 1 and does not compare
// the kind field.
const KindFacts KINDS[SOURCE_KIND_COUNT] = {
    // kind        entries               grant
    {SOURCE_QUEUE, Entries::Traffic, PolicyKey::Queues},     {SOURCE_IFACE, Entries::Traffic, PolicyKey::Interfaces},
    {SOURCE_CPU, Entries::Single, PolicyKey::Resources},     {SOURCE_RAM, Entries::Single, PolicyKey::Resources},
    {SOURCE_HDD, Entries::Single, PolicyKey::Resources},     {SOURCE_VOLT, Entries::Voltage, PolicyKey::Sensors},
    {SOURCE_TEMP, Entries::Temperature, PolicyKey::Sensors},
};

}  // namespace

const KindFacts* kindFacts(unsigned int kind) {
    return kind >= 1 && kind <= SOURCE_KIND_COUNT ? &KINDS[kind - 1] : nullptr;
}

}  // namespace statd
