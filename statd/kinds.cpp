/*
 * Holds one constant row of facts per source kind and looks a row up by its number; the inline
 * helpers in kinds.h all go through that lookup.
 */
#include "statd/kinds.h"

#include "service/sources.h"

namespace statd {

namespace {

// Unit kinds: rows of the plug-in's unit table.
enum : unsigned int { UNIT_BITS = 0, UNIT_KIB = 1, UNIT_PERCENT = 2, UNIT_TEMPERATURE = 3, UNIT_VOLTS = 4 };

// kindFacts finds kind k at index k - 1, so a row's position must agree with its first field.
// Unused curve names are null.
const KindFacts KINDS[SOURCE_KIND_COUNT] = {
    // kind        curves  entries               unit              grant              curve names
    {SOURCE_QUEUE, 2, Entries::Traffic, UNIT_BITS, PolicyKey::Queues, {"Upload", "Download"}},
    {SOURCE_IFACE, 2, Entries::Traffic, UNIT_BITS, PolicyKey::Interfaces, {"Received", "Sent"}},
    {SOURCE_CPU, 1, Entries::Single, UNIT_PERCENT, PolicyKey::Resources, {"CPU load"}},
    {SOURCE_RAM, 1, Entries::Single, UNIT_KIB, PolicyKey::Resources, {"Used memory"}},
    {SOURCE_HDD, 1, Entries::Single, UNIT_KIB, PolicyKey::Resources, {"Used space"}},
    {SOURCE_VOLT, 4, Entries::Voltage, UNIT_VOLTS, PolicyKey::Sensors, {"Core", "3.3 V", "5 V", "12 V"}},
    {SOURCE_TEMP, 3, Entries::Temperature, UNIT_TEMPERATURE, PolicyKey::Sensors, {"Sensor", "CPU", "Board"}},
};

}  // namespace

const KindFacts* kindFacts(unsigned int kind) {
    // Kind 1 is row 0; refusing 0 first keeps kind - 1 from wrapping.
    return kind >= 1 && kind <= SOURCE_KIND_COUNT ? &KINDS[kind - 1] : nullptr;
}

}  // namespace statd
