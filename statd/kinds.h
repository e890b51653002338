// What the statistics service keeps and answers for each source kind
// (service/sources.h numbers the kinds and names their questions), in one
// table:
//
//   kind       curves  entries      unit (row)   grant       curve names
//   queue      2       traffic      bit/s (0)    queues      Upload, Download
//   interface  2       traffic      bit/s (0)    interfaces  Received, Sent
//   CPU        1       single       percent (2)  resources   CPU load
//   memory     1       single       KiB (1)      resources   Used memory
//   disk       1       single       KiB (1)      resources   Used space
//   voltage    4       voltage      mV (4)       sensors     Core, 3.3 V, 5 V, 12 V
//   temp.      3       temperature  m°C (3)      sensors     Sensor, CPU, Board
//
// curves: values per sample; entries: what its rings answer as (traffic
// as the store's IOCircle of IOEntry, single its SECircle of SingleEntry,
// voltage its VTCircle of VoltEntry, temperature its TMPCircle of
// TempEntry; statd/compact_ring.h); unit: the
// row of the plug-in's unit table the replies name; grant: the key of the
// access policy (statd/policy.h) that lets a requester see it; curve names: what the replies
// call the curves (a sensor curve with a label of its own is called by
// that).
//
// Constant; safe to read from any thread.
#ifndef STATGRAPH_STATD_KINDS_H
#define STATGRAPH_STATD_KINDS_H

namespace statd {

enum class Entries { Traffic, Single, Voltage, Temperature };
enum class PolicyKey { Queues, Interfaces, Resources, Sensors };

struct KindFacts {
    unsigned int kind;
    unsigned int curves;
    Entries entries;
    unsigned int unit;
    PolicyKey grant;
    const char* curveNames[4];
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
    const KindFacts* f = kindFacts(kind);
    return f ? f->curves : 1;
}
inline Entries entriesOf(unsigned int kind) {
    const KindFacts* f = kindFacts(kind);
    return f ? f->entries : Entries::Single;
}

}  // namespace statd

#endif
