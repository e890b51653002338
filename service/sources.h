// The source kinds: what a graph shows, the questions that ask the
// statistics service about it, and what every statistics service answers
// of it. One row per kind, in kind order:
//
//   kind         keyword  named  handler  Params  Data   Info handler and command
//   1 queue      queue    yes    1        3       2      2  queue list    1
//   2 interface  iface    yes    4        6       5      3  iface list    4
//   3 CPU        cpu      no     6        9       8      5  availability  7
//   4 memory     ram      no     6        11      10     5  availability  7
//   5 disk       hdd      no     6        13      12     5  availability  7
//   6 voltage    volt     no     8        16      15     7  availability  14
//   7 temp.      temp     no     9        18      17     7  availability  14
//
//   kind         curves  unit (row)   curve names
//   1 queue      2       bit/s (0)    Upload, Download
//   2 interface  2       bit/s (0)    Received, Sent
//   3 CPU        1       percent (2)  CPU load
//   4 memory     1       KiB (1)      Used memory
//   5 disk       1       KiB (1)      Used space
//   6 voltage    4       mV (4)       Core, 3.3 V, 5 V, 12 V
//   7 temp.      3       m°C (3)      Sensor, CPU, Board
//
// The kind numbers the source in the graphs (curve sets, value axes) and
// in the Current question (fld::CURRENT_SOURCE); the keyword names it in
// the plug-in's paths (/graphs/KEYWORD/...) and in the web host's exports.
// Named kinds take the name of an interface or a queue. The Info question
// lists the names of a named kind, or says whether the others are there.
// curves: values per sample; unit: the row of the plug-in's unit table
// that the replies name; curve names: what the replies call the curves
// where a curve has no label of its own (service/names.h's legendName).
//
// Shared by the plug-in, the statistics services and the web host;
// constant after load and safe to read from any thread.
#ifndef STATGRAPH_SERVICE_SOURCES_H
#define STATGRAPH_SERVICE_SOURCES_H

#include <string>

// Source kinds.
enum : unsigned int {
    SOURCE_QUEUE = 1,
    SOURCE_IFACE = 2,
    SOURCE_CPU = 3,
    SOURCE_RAM = 4,
    SOURCE_HDD = 5,
    SOURCE_VOLT = 6,
    SOURCE_TEMP = 7,
};

// Unit kinds: rows of the plug-in's unit table.
enum : unsigned int { UNIT_BITS = 0, UNIT_KIB = 1, UNIT_PERCENT = 2, UNIT_TEMPERATURE = 3, UNIT_VOLTS = 4 };

constexpr unsigned int MAX_CURVES = 4;

struct SourceKind {
    unsigned int kind;
    const char* keyword;
    bool named;
    unsigned int handler;  // of the Params and Data questions
    unsigned int paramsCommand;
    unsigned int dataCommand;
    unsigned int infoHandler;
    unsigned int infoCommand;
    unsigned int curves;
    unsigned int unit;
    const char* curveNames[MAX_CURVES];
};

constexpr unsigned int SOURCE_KIND_COUNT = 7;
// The table above: SOURCE_KINDS[kind - 1].
extern const SourceKind SOURCE_KINDS[SOURCE_KIND_COUNT];

// The source of a keyword (exact, case-sensitive), or null.
const SourceKind* findSource(const std::string& keyword);
// The source of a kind number, or null.
const SourceKind* findSourceKind(unsigned int kind);

// What a question asks: the identity, the service's state, a source's
// Info list, Params or Data (the 18 statistics commands), and the web
// host's Current and Usage questions.
enum class Ask { Identity, Status, Info, Params, Data, Current, Usage };

// What a statistics command (1 to 18) asks, from the table: Info, Params
// or Data, the handler that serves it and the source it is about (for an
// Info command the first kind it serves: CPU for 7, voltage for 14).
struct CommandOf {
    const SourceKind* source;
    Ask ask;
    unsigned int handler;
};
// False for a number that is none of the plug-in's commands.
bool findCommand(unsigned int command, CommandOf& out);

#endif
