// The front of the statistics services: which requests are questions, and
// what a failing or throwing back-end gives (the empty reply, heard of
// once by settled()).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "service/fields.h"
#include "service/front.h"
#include "service/requests.h"
#include "service/usage.h"

namespace {

// Answers the identity "R1" and Data, fails or throws as told, and counts
// what reached it.
class Scripted : public front::Backend {
public:
    enum class Mode { Answer, Fail, Throw } mode = Mode::Answer;
    std::vector<std::string> heard;  // per settled(): "" answered, else why not
    int asked = 0;

    Result<std::string> identity(const front::Question&) override { return go<std::string>("R1"); }
    Result<front::Listing> info(const front::Question&) override { return go<front::Listing>({}); }
    Result<front::ParamsFacts> params(const front::Question&) override { return go<front::ParamsFacts>({}); }
    Result<front::DataFacts> data(const front::Question& q) override {
        front::DataFacts f;
        f.status = STATUS_GRANTED;
        f.count = 1;
        f.samples = {100, q.period};
        f.endTime = -5;
        return go<front::DataFacts>(f);
    }
    Result<front::CurrentFacts> current(const front::Question&) override { return go<front::CurrentFacts>({}); }
    Result<front::UsageFacts> usage(const front::Question&) override { return go<front::UsageFacts>({}); }
    void settled(const Failure* f) override { heard.push_back(f ? f->why : ""); }

private:
    template <typename T>
    Result<T> go(T value) {
        ++asked;
        if (mode == Mode::Throw) throw std::runtime_error("boom");
        if (mode == Mode::Fail) return Failure{"engine down"};
        return value;
    }
};

vorn::message withRoute(unsigned int command, unsigned int receiver, unsigned int handler) {
    vorn::message m;
    m.insert(fld::COMMAND, command);
    m.insert_vector(fld::ROUTE, receiver, handler);
    return m;
}

TEST(Front, RequestsThatAreNoQuestionReachNoBackEnd) {
    const vorn::message cases[] = {
        vorn::message(),                                             // no command
        withRoute(19, STATS_RECEIVER, 1),                            // no such command
        withRoute(CMD_CPU_DATA, STATS_RECEIVER, HANDLER_IFACE),      // another handler's route
        withRoute(CMD_CPU_DATA, IDENTITY_RECEIVER, HANDLER_CPUMEM),  // another receiver
        withRoute(IDENTITY_COMMAND, STATS_RECEIVER, IDENTITY_HANDLER),
        withRoute(CMD_USAGE, STATS_RECEIVER, HANDLER_CURRENT),
    };
    for (const vorn::message& request : cases) {
        Scripted b;
        EXPECT_TRUE(front::ask(b, request).empty());
        EXPECT_EQ(b.asked, 0);
        EXPECT_TRUE(b.heard.empty());
    }
}

TEST(Front, AFailureOrAnExceptionIsTheEmptyReplyHeardOnce) {
    const struct {
        Scripted::Mode mode;
        const char* heard;
    } cases[] = {
        {Scripted::Mode::Answer, ""}, {Scripted::Mode::Fail, "engine down"}, {Scripted::Mode::Throw, "internal error"}};
    for (const auto& c : cases) {
        Scripted b;
        b.mode = c.mode;
        const vorn::message reply = front::ask(b, identityQuestion());
        EXPECT_EQ(reply.get(fld::IDENTITY, std::string()), c.mode == Scripted::Mode::Answer ? "R1" : "");
        EXPECT_EQ(reply.empty(), c.mode != Scripted::Mode::Answer);
        EXPECT_EQ(b.heard, std::vector<std::string>{c.heard});
    }
    // answer() lets the exception through, and tells no one.
    Scripted b;
    b.mode = Scripted::Mode::Throw;
    EXPECT_THROW(front::answer(b, identityQuestion()), std::runtime_error);
    EXPECT_TRUE(b.heard.empty());
}

TEST(Front, WhatTheFrontAnswersItself) {
    Scripted b;
    // Status of a back-end that keeps no state: empty, and no news.
    EXPECT_TRUE(front::ask(b, statusQuestion(0)).empty());
    EXPECT_TRUE(b.heard.empty());
    // Current of no kind: "invalid id" without asking the back-end.
    vorn::message current = requestHead(0, HANDLER_CURRENT, CMD_CURRENT);
    current.insert(fld::CURRENT_SOURCE, 8u);
    const vorn::message reply = front::ask(b, current);
    EXPECT_EQ(reply.get(fld::STATUS, 0u), STATUS_INVALID_ID);
    EXPECT_EQ(b.asked, 0);
    // Data: the table's curves and unit, the end time clamped to 32 bits.
    const vorn::message data = front::ask(b, dataQuestion(*findSourceKind(SOURCE_VOLT), 0, "", 3));
    EXPECT_EQ(data.get(fld::VALUES_PER_SAMPLE, 0u), 4u);
    EXPECT_EQ(data.get(fld::DATA_UNIT, 0u), UNIT_VOLTS);
    EXPECT_EQ(data.get(fld::END_TIME, 1u), 0u);
    EXPECT_EQ(data[fld::SAMPLES], (std::vector<unsigned int>{100, 3}));
}

}  // namespace
