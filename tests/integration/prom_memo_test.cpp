// The Prometheus client's memo against a stand-in engine: bounded in
// bytes whatever is asked, and never holding a question that cannot be
// asked again (the list of `up`, refreshed every few seconds).
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_prometheus.h"
#include "prom/client.h"

namespace {

std::vector<FakePrometheus::Target> targets(int n) {
    std::vector<FakePrometheus::Target> out;
    for (int i = 0; i < n; ++i) out.push_back({"10.0.0." + std::to_string(i) + ":9100", "node", 1, 1766573471.5});
    return out;
}

TEST(PromMemo, TheListOfUpIsAskedAfreshAndNeverKept) {
    FakePrometheus engine;
    engine.set(targets(1000), "15d");
    std::string error;
    std::shared_ptr<prom::PromClient> client = prom::PromClient::create(engine.url(), error);
    ASSERT_TRUE(client) << error;
    for (int i = 0; i < 20; ++i) {
        prom::InstancesResult r = client->instances(2000);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.instances.size(), 1000u);
    }
    EXPECT_EQ(client->memoBytes(), 0u) << "each refresh of the list would be a new entry";
    EXPECT_EQ(client->queriesSent(), 40u);
}

TEST(PromMemo, HoldsAtMostItsBudgetAndLetsStaleAnswersGo) {
    FakePrometheus engine;
    std::string error;
    const size_t budget = 8192;
    std::shared_ptr<prom::PromClient> client = prom::PromClient::create(engine.url(), error, 60000, budget);
    ASSERT_TRUE(client) << error;
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(client->queryRange("up", 1000 + i, 2000 + i, 5, 2000).ok);
    EXPECT_GT(client->memoBytes(), 0u);
    EXPECT_LE(client->memoBytes(), budget);
    // The newest answers are kept: asked again, no query is sent.
    const unsigned long long sent = client->queriesSent();
    ASSERT_TRUE(client->queryRange("up", 1299, 2299, 5, 2000).ok);
    EXPECT_EQ(client->queriesSent(), sent);

    // Answers older than the memo's time leave with the next answer.
    std::shared_ptr<prom::PromClient> brief = prom::PromClient::create(engine.url(), error, 1);
    ASSERT_TRUE(brief->queryRange("up", 1, 2, 5, 2000).ok);
    const size_t one = brief->memoBytes();
    ASSERT_GT(one, 0u);
    for (int i = 0; i < 50; ++i) {
        usleep(3000);
        ASSERT_TRUE(brief->queryRange("up", 10 + i, 20 + i, 5, 2000).ok);
    }
    EXPECT_EQ(brief->memoBytes(), one) << "only the newest answer stays";
}

}  // namespace
