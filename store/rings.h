// The three plain rings: one counter (SECircle), four voltages (VTCircle),
// three temperatures (TMPCircle). The traffic ring is in store/io_circle.h.
//
// getData writes the records of the period window (time + shift, then the
// entry's fields in order: counter; core, v330, v500, v1200; lm87t0, cput0,
// boardt0); getStats gives the statistics of that window. Ownership,
// threads and failure as for every ring (store/circle.h).
#ifndef STATGRAPH_STORE_RINGS_H
#define STATGRAPH_STORE_RINGS_H

#include "store/circle.h"

class TMPCircle : public Circle<TempEntry> {
public:
    static constexpr unsigned int VALUES = 3;
    void getStats(std::vector<Stats>& stats, unsigned int period) override;
    int getData(std::vector<unsigned int>& data, int shift, unsigned int period) override;
};

class VTCircle : public Circle<VoltEntry> {
public:
    static constexpr unsigned int VALUES = 4;
    void getStats(std::vector<Stats>& stats, unsigned int period) override;
    int getData(std::vector<unsigned int>& data, int shift, unsigned int period) override;
};

class SECircle : public Circle<SingleEntry> {
public:
    static constexpr unsigned int VALUES = 1;
    void getStats(std::vector<Stats>& stats, unsigned int period) override;
    int getData(std::vector<unsigned int>& data, int shift, unsigned int period) override;
};

#endif
