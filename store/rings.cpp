/*
 * Each getData passes its slots, the cursor and the window's start time to extractWindow, with a
 * small writer that puts an entry's fields into the words of a record. getStats takes the same
 * window with shift 0 into a local vector and reduces it with getDataStats. VALUES has to agree in
 * three roles: the record width, the words the writer fills and the column count of the
 * statistics.
 */
#include "store/rings.h"

#include "store/window.h"

namespace {
// With no two-slot entries in these rings, the returned count equals the number of records
// written.
constexpr auto EVERY_SLOT = [](const auto&) { return true; };
}

int TMPCircle::getData(std::vector<unsigned int>& data, int shift, unsigned int period) {
    // An empty ring leaves data as the caller passed it. In getStats that is a fresh vector, which
    // yields VALUES zeroed Stats.
    if (slots_.empty()) return 0;
    return extractWindow<TempEntry, VALUES>(
        slots_, cursor_, getStartTime(period), shift, data,
        [](const TempEntry& e, unsigned int* out) {
            out[0] = e.lm87t0;
            out[1] = e.cput0;
            out[2] = e.boardt0;
        },
        EVERY_SLOT);
}

int VTCircle::getData(std::vector<unsigned int>& data, int shift, unsigned int period) {
    if (slots_.empty()) return 0;
    return extractWindow<VoltEntry, VALUES>(
        slots_, cursor_, getStartTime(period), shift, data,
        [](const VoltEntry& e, unsigned int* out) {
            out[0] = e.core;
            out[1] = e.v330;
            out[2] = e.v500;
            out[3] = e.v1200;
        },
        EVERY_SLOT);
}

int SECircle::getData(std::vector<unsigned int>& data, int shift, unsigned int period) {
    if (slots_.empty()) return 0;
    return extractWindow<SingleEntry, VALUES>(
        slots_, cursor_, getStartTime(period), shift, data,
        [](const SingleEntry& e, unsigned int* out) { out[0] = e.counter; }, EVERY_SLOT);
}

void TMPCircle::getStats(std::vector<Stats>& stats, unsigned int period) {
    std::vector<unsigned int> data;
    getData(data, 0, period);
    getDataStats(stats, data, VALUES);
}

void VTCircle::getStats(std::vector<Stats>& stats, unsigned int period) {
    std::vector<unsigned int> data;
    getData(data, 0, period);
    getDataStats(stats, data, VALUES);
}

void SECircle::getStats(std::vector<Stats>& stats, unsigned int period) {
    std::vector<unsigned int> data;
    getData(data, 0, period);
    getDataStats(stats, data, VALUES);
}
