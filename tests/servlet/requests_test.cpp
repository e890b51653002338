// The service questions: the head of every builder, its extra fields in
// order, and the defaults of the two availability answers.
#include <gtest/gtest.h>

#include "service/fields.h"
#include "servlet/myservlet.h"
#include "support/harness.h"

namespace {

// One request builder and the message it must produce. The call is wrapped in a function because
// the builders differ in their parameters and in the order of them: getQueueData takes the name
// before the requester, getQueueParams after it.
struct Builder {
    const char* name;
    std::function<void(MyServlet&, Context&)> call;
    unsigned int handler, command;
    // Extra fields after the head, in order.
    std::vector<vorn::message::Field> extras;
};

// Makes an expected field. The text is turned into a std::string so that contents are compared,
// not pointers.
vorn::message::Field str(vorn::string_id id, const char* v) { return {id.raw(), std::string(v)}; }
vorn::message::Field u32(vorn::u32_id id, unsigned int v) { return {id.raw(), v}; }

const unsigned int R = 77;  // requesterId

// Calls each builder once and compares the recorded message field by field: command, route and
// requester, then the extras. The order is checked as well as the values. An empty name is still
// sent, as the getIfaceData row shows.
TEST(Requests, EveryBuilderSendsItsHeadAndExtrasInOrder) {
    const Builder builders[] = {
        {"getQueueInfo", [](MyServlet& s, Context& c) { s.getQueueInfo(c, R); }, 2, 1, {}},
        {"getQueueData",
         [](MyServlet& s, Context& c) { s.getQueueData(c, "q", R, 3); },
         1,
         2,
         {str(fld::DATA_NAME, "q"), u32(fld::PERIOD, 3)}},
        {"getQueueParams",
         [](MyServlet& s, Context& c) { s.getQueueParams(c, R, "q"); },
         1,
         3,
         {str(fld::PARAMS_NAME, "q")}},
        {"getIfaceInfo", [](MyServlet& s, Context& c) { s.getIfaceInfo(c, R); }, 3, 4, {}},
        {"getIfaceData",
         [](MyServlet& s, Context& c) { s.getIfaceData(c, "", R, 1); },
         4,
         5,
         {str(fld::DATA_NAME, ""), u32(fld::PERIOD, 1)}},
        {"getIfaceParams",
         [](MyServlet& s, Context& c) { s.getIfaceParams(c, R, "e1"); },
         4,
         6,
         {str(fld::PARAMS_NAME, "e1")}},
        {"getCpuMemInfo", [](MyServlet& s, Context& c) { s.getCpuMemInfo(c, R); }, 5, 7, {}},
        {"getCpuData", [](MyServlet& s, Context& c) { s.getCpuData(c, R, 2); }, 6, 8, {u32(fld::PERIOD, 2)}},
        {"getCpuParams", [](MyServlet& s, Context& c) { s.getCpuParams(c, R); }, 6, 9, {}},
        {"getRamData", [](MyServlet& s, Context& c) { s.getRamData(c, R, 4); }, 6, 10, {u32(fld::PERIOD, 4)}},
        {"getRamParams", [](MyServlet& s, Context& c) { s.getRamParams(c, R); }, 6, 11, {}},
        {"getHddData", [](MyServlet& s, Context& c) { s.getHddData(c, R, 1); }, 6, 12, {u32(fld::PERIOD, 1)}},
        {"getHddParams", [](MyServlet& s, Context& c) { s.getHddParams(c, R); }, 6, 13, {}},
        {"getVoltTempInfo", [](MyServlet& s, Context& c) { s.getVoltTempInfo(c, R); }, 7, 14, {}},
        {"getVoltData", [](MyServlet& s, Context& c) { s.getVoltData(c, R, 1); }, 8, 15, {u32(fld::PERIOD, 1)}},
        {"getVoltParams", [](MyServlet& s, Context& c) { s.getVoltParams(c, R); }, 8, 16, {}},
        {"getTempData", [](MyServlet& s, Context& c) { s.getTempData(c, R, 1); }, 9, 17, {u32(fld::PERIOD, 1)}},
        {"getTempParams", [](MyServlet& s, Context& c) { s.getTempParams(c, R); }, 9, 18, {}},
    };
    for (const Builder& b : builders) {
        // A new context for each builder, so that the first recorded request is the one this
        // builder made.
        RecordingContext ctx;
        MyServlet servlet;
        b.call(servlet, ctx);
        // Asserted because the lines below index the first recorded entry.
        ASSERT_EQ(ctx.requests.size(), 1u) << b.name;
        EXPECT_EQ(ctx.timeouts[0], 6000u) << b.name;
        const auto& f = ctx.requests[0].fields();
        // The exact count catches a field that should not be there. getQueueData, for example,
        // must send five: three for the head, then name and period.
        ASSERT_EQ(f.size(), 3 + b.extras.size()) << b.name;
        EXPECT_EQ(f[0].key, fld::COMMAND.raw()) << b.name;
        EXPECT_EQ(f[0].value, vorn::FieldValue(b.command)) << b.name;
        EXPECT_EQ(f[1].key, fld::ROUTE.raw()) << b.name;
        // The first number of the route is the same for all builders; the second picks the
        // handler.
        EXPECT_EQ(f[1].value, vorn::FieldValue(std::vector<unsigned int>{25, b.handler})) << b.name;
        EXPECT_EQ(f[2].key, fld::REQUESTER.raw()) << b.name;
        EXPECT_EQ(f[2].value, vorn::FieldValue(R)) << b.name;
        for (size_t i = 0; i < b.extras.size(); ++i) {
            // Extras start after the three head fields, so for getQueueData field 3 is the name
            // and field 4 the period.
            EXPECT_EQ(f[3 + i].key, b.extras[i].key) << b.name << " extra " << i;
            EXPECT_EQ(f[3 + i].value, b.extras[i].value) << b.name << " extra " << i;
        }
    }
}

// Without a count in the reply both calls return 0xFFFFFFFD, which is -3 as an unsigned number. A
// caller has to test for it before using the result as a count.
TEST(Requests, AvailabilityReadsNoAccessWhenTheFieldIsAbsent) {
    MyServlet servlet;
    RecordingContext silent;
    EXPECT_EQ(servlet.getCpuMemInfo(silent, 0), 0xFFFFFFFDu);
    EXPECT_EQ(servlet.getVoltTempInfo(silent, 0), 0xFFFFFFFDu);
    // Answers any question with a count of 1, whatever was asked.
    RecordingContext answering([](const vorn::message&) {
        vorn::message m;
        m.insert(fld::INFO_COUNT, 1);
        return m;
    });
    // When the field is present, its value is returned unchanged.
    EXPECT_EQ(servlet.getCpuMemInfo(answering, 0), 1u);
}

}  // namespace
