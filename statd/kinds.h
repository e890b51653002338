// What the statistics service keeps of each source kind beside what every
// statistics service answers of it (service/sources.h numbers the kinds,
// names their questions and holds their curves, units and curve names), in
// one table:
//
//   kind       entries      grant
//   queue      traffic      queues
//   interface  traffic      interfaces
//   CPU        single       resources
//   memory     single       resources
//   disk       single       resources
//   voltage    voltage      sensors
//   temp.      temperature  sensors
//
// entries: what its rings answer as (traffic as the store's IOCircle of
// IOEntry, single its SECircle of SingleEntry, voltage its VTCircle of
// VoltEntry, temperature its TMPCircle of TempEntry; the rings themselves
// are statd/compact_ring.h); grant: the key of the access policy
// (statd/policy.h) that lets a requester see it.
//
// Constant; safe to read from any thread.
#ifndef STATGRAPH_STATD_KINDS_H
#define STATGRAPH_STATD_KINDS_H

#include "service/sources.h"

namespace statd {

enum class Entries { Traffic, Single, Voltage, Temperature };
enum class PolicyKey { Queues, Interfaces, Resources, Sensors };

struct KindFacts {
    unsigned int kind;
    Entries entries;
    PolicyKey grant;
};

// The row of a source kind; null for a number that is no kind.
const KindFacts* kindFacts(unsigned int kind);

// Interfaces and queues: counters, kept as rates.
inline bool isTraffic(unsigned int kind) {
    const KindFacts* f = kindFacts(kind);
    return f && f->entries == Entries::Traffic;
}

// A kind's curves and entries; a number that is no kind reads as a single
// gauge (the history makes series of the seven kinds only).
inline unsigned int curvesOf(unsigned int kind) {
    const SourceKind* s = findSourceKind(kind);
    return s ? s->curves : 1;
}
inline Entries entriesOf(unsigned int kind) {
    const KindFacts* f = kindFacts(kind);
    return f ? f->entries : Entries::Single;
}

}  // namespace statd

#endif
