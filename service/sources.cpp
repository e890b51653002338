/*
 * Ties each source kind to its keyword, handlers, commands and curves in one constant table, and
 * looks rows up by keyword, by kind number or by command number. Rows must stay in kind order:
 * findSourceKind indexes the table by number, and findCommand relies on the order where rows share
 * an Info command.
 */
#include "service/sources.h"

#include "service/fields.h"

// clang-format off
const SourceKind SOURCE_KINDS[SOURCE_KIND_COUNT] = {
    // kind        keyword  named  handler        Params            Data            Info handler and command
    //             curves  unit              curve names
    {SOURCE_QUEUE, "queue", true,  HANDLER_QUEUE, CMD_QUEUE_PARAMS, CMD_QUEUE_DATA, HANDLER_QUEUE_LIST,    CMD_QUEUE_INFO,
                   2,      UNIT_BITS,        {"Upload", "Download"}},
    {SOURCE_IFACE, "iface", true,  HANDLER_IFACE, CMD_IFACE_PARAMS, CMD_IFACE_DATA, HANDLER_IFACE_LIST,    CMD_IFACE_INFO,
                   2,      UNIT_BITS,        {"Received", "Sent"}},
    {SOURCE_CPU,   "cpu",   false, HANDLER_CPUMEM, CMD_CPU_PARAMS,  CMD_CPU_DATA,   HANDLER_CPUMEM_INFO,   CMD_CPUMEM_INFO,
                   1,      UNIT_PERCENT,     {"CPU load"}},
    {SOURCE_RAM,   "ram",   false, HANDLER_CPUMEM, CMD_RAM_PARAMS,  CMD_RAM_DATA,   HANDLER_CPUMEM_INFO,   CMD_CPUMEM_INFO,
                   1,      UNIT_KIB,         {"Used memory"}},
    {SOURCE_HDD,   "hdd",   false, HANDLER_CPUMEM, CMD_HDD_PARAMS,  CMD_HDD_DATA,   HANDLER_CPUMEM_INFO,   CMD_CPUMEM_INFO,
                   1,      UNIT_KIB,         {"Used space"}},
    {SOURCE_VOLT,  "volt",  false, HANDLER_VOLT,  CMD_VOLT_PARAMS,  CMD_VOLT_DATA,  HANDLER_VOLTTEMP_INFO, CMD_VOLTTEMP_INFO,
                   4,      UNIT_VOLTS,       {"Core", "3.3 V", "5 V", "12 V"}},
    {SOURCE_TEMP,  "temp",  false, HANDLER_TEMP,  CMD_TEMP_PARAMS,  CMD_TEMP_DATA,  HANDLER_VOLTTEMP_INFO, CMD_VOLTTEMP_INFO,
                   3,      UNIT_TEMPERATURE, {"Sensor", "CPU", "Board"}},
};
// clang-format on

const SourceKind* findSource(const std::string& keyword) {
    // Compares contents, not pointers, as keyword is a std::string.
    for (const SourceKind& s : SOURCE_KINDS)
        if (keyword == s.keyword) return &s;
    return nullptr;
}

// The lower bound keeps kind 0 from wrapping to a huge index; 7 gives row 6, and 8 gives null.
const SourceKind* findSourceKind(unsigned int kind) {
    return kind >= 1 && kind <= SOURCE_KIND_COUNT ? &SOURCE_KINDS[kind - 1] : nullptr;
}

// The first matching row wins, so command 7, shared by three rows, yields CPU. Command 10 yields
// memory, Ask::Data and handler 6. On false, out keeps its old contents.
bool findCommand(unsigned int command, CommandOf& out) {
    for (const SourceKind& s : SOURCE_KINDS) {
        if (command == s.infoCommand) {
            out = {&s, Ask::Info, s.infoHandler};
            return true;
        }
        if (command == s.paramsCommand || command == s.dataCommand) {
            out = {&s, command == s.paramsCommand ? Ask::Params : Ask::Data, s.handler};
            return true;
        }
    }
    return false;
}
