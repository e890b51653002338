/*
 * Looks for the engine's binaries before any process is started, then brings up both demos, the
 * engine that scrapes them, and waits for both targets.
 */
#include "scraped_demos.h"

bool startDemo(ServeProcess& demo, std::string& error) {
    return demo.start({"--demo", "--state", demo.path("state"), "--no-access-log"}, error);
}

std::string targetOf(const ServeProcess& host) { return "127.0.0.1:" + std::to_string(host.port()); }

void ScrapedDemos::SetUp() {
    const bool victoria = GetParam() == "VictoriaMetrics";
    std::string prometheus, promtool, nodeExporter, vm, why;
    // Needed under either parameter: with VictoriaMetrics alone installed, the test still skips.
    if (!findPrometheusBinaries(prometheus, promtool, nodeExporter, why)) GTEST_SKIP() << why;
    if (victoria && !findVictoriaMetrics(vm, why)) GTEST_SKIP() << why;
    std::string error;
    for (ServeProcess* d : {&demoA, &demoB}) ASSERT_TRUE(startDemo(*d, error)) << error;
    // Read after the start loop, as the targets carry the running hosts' ports.
    a = targetOf(demoA);
    b = targetOf(demoB);
    if (victoria)
        ASSERT_TRUE(prom.startVictoria(vm, {{"statgraph", {a, b}}}, "30d", error)) << error;
    else
        ASSERT_TRUE(prom.start(prometheus, {{"statgraph", {a, b}}}, {}, "30d", error)) << error;
    ASSERT_TRUE(prom.waitUp(2, 20000, error)) << error;
}
