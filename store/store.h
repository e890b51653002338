// The ring store in one include: sample objects, rings, the traffic ring,
// statistics and the text readers.
#ifndef STATGRAPH_STORE_STORE_H
#define STATGRAPH_STORE_STORE_H

#include "store/circle.h"
#include "store/entries.h"
#include "store/io_circle.h"
#include "store/rings.h"
#include "store/stats.h"
#include "store/text.h"

#endif
