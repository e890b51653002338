// The statistics service's vocabulary: commands, routes, request fields and
// every reply field that the plug-in reads, with the statuses they carry.
//
// Shared by the plug-in (which asks) and by the statistics service (which
// answers), so both sides name a field the same way. Ids are grouped by
// their decimal value: 12 and 1xx identity and Info lists, 22xx Data
// replies, 3xxx Params replies, statistics at 3621 + 100 x (period - 1) + column.
#ifndef STATGRAPH_SERVICE_FIELDS_H
#define STATGRAPH_SERVICE_FIELDS_H

#include "host/message.h"

namespace fld {

// Request head, in the order every statistics request inserts it.
constexpr vorn::u32_id COMMAND(0xFF0007);
constexpr vorn::u32_array_id ROUTE(0xFF0001);
constexpr vorn::u32_id REQUESTER(0x6F);
// Request extras: the name of a Data request, then its period; the name of
// a Params request (the Params reply echoes it in the same field).
constexpr vorn::string_id DATA_NAME(0xD4);
constexpr vorn::u32_id PERIOD(0xD5);
constexpr vorn::string_id PARAMS_NAME(0xBBA);

// Identity reply: the router identity, raw.
constexpr vorn::string_id IDENTITY(0xC);

// Info replies.
constexpr vorn::u32_id INFO_COUNT(0x79);           // availability (1) or number of names
constexpr vorn::string_array_id INFO_NAMES(0x7B);  // names, raw, in display order

// Params replies.
constexpr vorn::string_id NAME(0xBBA);      // interface or queue name, raw
constexpr vorn::u32_id STATUS(0xC81);       // 0 granted, or a STATUS_ value
constexpr vorn::u32_id UPDATE_TIME(0xC82);  // seconds; 0 = no data on volt/temp
constexpr vorn::u32_id CURVE_COUNT(0xC83);
constexpr vorn::u32_id UNIT(0xC84);  // row of UNIT_KIND
constexpr vorn::string_array_id CURVE_NAMES(0xC85);
constexpr vorn::u32_id REFERENCE(0xC94);  // total memory / disk, KiB (also in Data)
constexpr vorn::u64_id MAX_LIMIT_TOTAL(0xC8B);
constexpr vorn::u64_id MAX_LIMIT_0(0xC8C);  // curve 0's 100 % mark
constexpr vorn::u64_id MAX_LIMIT_1(0xC8D);  // curve 1's 100 % mark
constexpr vorn::u64_id LIMIT_AT_TOTAL(0xCEF);
constexpr vorn::u64_id LIMIT_AT_0(0xCF0);
constexpr vorn::u64_id LIMIT_AT_1(0xCF1);
constexpr vorn::be32_id DST_ADDRESS(0xD53);
constexpr vorn::be32_id DST_NETMASK(0xD54);
constexpr vorn::be32_array_id SRC_NETWORKS(0xDB7);  // (address, netmask) pairs

// Statistics columns of period p (1..4): maximum, average, current.
constexpr unsigned int STATS_BASE = 0xE25;  // 3621
constexpr vorn::u64_array_id statsMax(unsigned int period) {
    return vorn::u64_array_id(STATS_BASE + 100 * (period - 1));
}
constexpr vorn::u64_array_id statsAverage(unsigned int period) {
    return vorn::u64_array_id(STATS_BASE + 100 * (period - 1) + 1);
}
constexpr vorn::u64_array_id statsCurrent(unsigned int period) {
    return vorn::u64_array_id(STATS_BASE + 100 * (period - 1) + 2);
}

// Data replies.
constexpr vorn::u32_id SAMPLE_COUNT(0x8A3);       // n, or a STATUS_ value
constexpr vorn::u32_id VALUES_PER_SAMPLE(0x8A4);  // m, the number of curves
constexpr vorn::u32_id END_TIME(0x8A5);
constexpr vorn::u32_id DATA_UNIT(0x8A6);       // row of UNIT_KIND
constexpr vorn::u32_array_id SAMPLES(0x8AD);   // record array of m + 1 words
constexpr vorn::u32_id DATA_REFERENCE(0xC94);  // least axis top of memory and disk

// The Current question (CMD_CURRENT below), ids 41xx. Request: the source
// kind (1 queue .. 7 temperature, as the graphs number them) and, for an
// interface or a queue, its name in DATA_NAME. Reply: STATUS with the
// statuses of the source's Params question (decided by the same grant and
// name tests), UNIT and CURVE_NAMES as in Params, and only when the source
// was part of the newest base sample:
constexpr vorn::u32_id CURRENT_SOURCE(0x1004);         // 4100, request: source kind
constexpr vorn::u32_id CURRENT_TIME(0x1005);           // 4101, seconds: the newest base sample
constexpr vorn::u64_array_id CURRENT_VALUES(0x1006);   // 4102, per curve, in the unit of the Data reply
                                                       //   (traffic: bit/s over the newest base interval)
constexpr vorn::u32_array_id CURRENT_PRESENT(0x1007);  // 4103, per curve: 1 where CURRENT_VALUES holds a value
constexpr vorn::u64_array_id COUNTERS(0x1008);         // 4104, traffic: the raw byte counters of curves 0 and 1,
                                                       //   as the kernel counts them (never rebased)
constexpr vorn::u64_id CURRENT_TOTAL(0x1009);          // 4105, memory and disk: the total, KiB, 64 bits

// The Status question (CMD_STATUS below), ids 43xx: the service's own
// state, for the web host's front page. Request: the head alone. Reply:
constexpr vorn::string_id SERVICE_VERSION(0x10CC);     // 4300, the service's release ("1.0.0")
constexpr vorn::u32_id SERVICE_SINCE(0x10CD);          // 4301, seconds: its first sample (absent: none yet)
constexpr vorn::string_id SERVICE_STATE_DIR(0x10CE);   // 4302, its state directory (absent: it keeps none)
constexpr vorn::u32_id SERVICE_SAVE_SECONDS(0x10CF);   // 4303, between saves
constexpr vorn::u32_id SERVICE_SAVE_TIME(0x10D0);      // 4304, seconds: the last save (absent: none yet)
constexpr vorn::u32_id SERVICE_SAVE_OK(0x10D1);        // 4305, 1 when it was written, 0 when it failed
constexpr vorn::string_id SERVICE_SAVE_ERROR(0x10D2);  // 4306, why it failed

}  // namespace fld

// Statuses of Params (0xC81) and Data (0x8A3) replies.
constexpr unsigned int STATUS_GRANTED = 0;
constexpr unsigned int STATUS_INVALID_TIME = 0xFFFFFFFFu;  // -1
constexpr unsigned int STATUS_INVALID_ID = 0xFFFFFFFEu;    // -2
constexpr unsigned int STATUS_NO_ACCESS = 0xFFFFFFFDu;     // -3
constexpr unsigned int NO_UNIT = 0xFFFFFFFFu;              // default of the unit fields

// Routes: receiver and handler.
constexpr unsigned int IDENTITY_RECEIVER = 24;
constexpr unsigned int IDENTITY_HANDLER = 1;
constexpr unsigned int STATS_RECEIVER = 25;
constexpr unsigned int IDENTITY_COMMAND = 0xFE000D;

// Statistics commands, 1 to 18 (the plug-in's), and the handler that serves
// each.
enum StatsCommand : unsigned int {
    CMD_QUEUE_INFO = 1,
    CMD_QUEUE_DATA = 2,
    CMD_QUEUE_PARAMS = 3,
    CMD_IFACE_INFO = 4,
    CMD_IFACE_DATA = 5,
    CMD_IFACE_PARAMS = 6,
    CMD_CPUMEM_INFO = 7,
    CMD_CPU_DATA = 8,
    CMD_CPU_PARAMS = 9,
    CMD_RAM_DATA = 10,
    CMD_RAM_PARAMS = 11,
    CMD_HDD_DATA = 12,
    CMD_HDD_PARAMS = 13,
    CMD_VOLTTEMP_INFO = 14,
    CMD_VOLT_DATA = 15,
    CMD_VOLT_PARAMS = 16,
    CMD_TEMP_DATA = 17,
    CMD_TEMP_PARAMS = 18,
    // Our own, outside the plug-in's commands (it never sends it): the
    // newest readings and the raw traffic counters of one source, for the
    // web host's /metrics. Served by HANDLER_CURRENT.
    CMD_CURRENT = 101,
    // Our own: the usage report of the interfaces (service/usage.h), for
    // the web host's /export/iface/NAME/usage.* and /metrics. Served by
    // HANDLER_USAGE.
    CMD_USAGE = 102,
    // Our own: the service's state (fld::SERVICE_*), for the web host's
    // front page and /status.json. Served by HANDLER_STATUS.
    CMD_STATUS = 103,
};

enum StatsHandler : unsigned int {
    HANDLER_QUEUE = 1,
    HANDLER_QUEUE_LIST = 2,
    HANDLER_IFACE_LIST = 3,
    HANDLER_IFACE = 4,
    HANDLER_CPUMEM_INFO = 5,
    HANDLER_CPUMEM = 6,
    HANDLER_VOLTTEMP_INFO = 7,
    HANDLER_VOLT = 8,
    HANDLER_TEMP = 9,
    HANDLER_CURRENT = 10,
    HANDLER_USAGE = 11,
    HANDLER_STATUS = 12,
};

// Time-out of every service request, in milliseconds.
constexpr unsigned int SERVICE_TIMEOUT_MS = 6000;

#endif
