// The options that put a Prometheus-backed service behind `statgraph
// serve`, and the mapping names: what is refused as a usage error (2) and
// what cannot start (1), each saying why. (Whether serve starts while the
// engine is down is the fleet's to say: it must.)
#include <gtest/gtest.h>

#include "prom/prom_service.h"
#include "support/harness.h"

// Each accepted name must survive a round trip: parsed to its enum value, then turned back into
// the same text by mappingName(). Matching is exact, so "Node" with a capital, "node_exporter" and
// the empty string are all refused.
TEST(PromOptions, MappingNames) {
    struct Case {
        const char* text;
        bool ok;
        // Read only when ok is true: a refused row leaves the loop before the mapping is compared.
        prom::Mapping mapping;
    } const cases[] = {
        {"auto", true, prom::Mapping::Automatic},    {"statgraph", true, prom::Mapping::Statgraph},
        {"node", true, prom::Mapping::NodeExporter}, {"Node", false, prom::Mapping::Automatic},
        {"", false, prom::Mapping::Automatic},       {"node_exporter", false, prom::Mapping::Automatic},
    };
    for (const Case& c : cases) {
        prom::Mapping m = prom::Mapping::Automatic;
        EXPECT_EQ(prom::parseMapping(c.text, m), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(m, c.mapping) << c.text;
        EXPECT_STREQ(prom::mappingName(m), c.text);
    }
}

TEST(PromOptions, ServeRefusesWhatCannotWork) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // A fragment that may stand anywhere in the error output, so the wording around it can
        // change without breaking the case.
        const char* says;
    } const cases[] = {
        {{"--mapping", "node"}, 2, "apply only with --service prometheus:URL"},
        {{"--instance", "a:1", "--service", "unix:/tmp/x"}, 2, "apply only with --service prometheus:URL"},
        {{"--service", "prometheus:http://127.0.0.1:1", "--mapping", "bogus"}, 2, "--mapping needs"},
        {{"--memo-mib", "64"}, 2, "apply only with --service prometheus:URL"},
        {{"--service", "prometheus:http://127.0.0.1:1", "--memo-mib", "0"}, 2, "--memo-mib needs a number"},
        {{"--service", "prometheus:http://127.0.0.1:1", "--memo-mib", "5000"}, 2, "--memo-mib needs a number"},
        {{"--service", "prometheus:http://127.0.0.1:1", "--instance", "a:1", "--demo"},
         2,
         "options apply only when it runs inside"},
        {{"--service", "tcp:1"}, 2, "--service needs unix:PATH or prometheus:URL"},
        {{"--service", "prometheus:ftp://host", "--instance", "a:1"}, 1, "not an http:// or https:// URL"},
    };
    for (const Case& c : cases) {
        // Port 0 asks the kernel for a free port, so no case depends on a fixed one. The row's own
        // options are appended after these.
        std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out, err;
        // args[1] labels a failure, so every row needs at least two arguments; the row with
        // "tcp:1" is reported by that text.
        EXPECT_EQ(runStatgraph(args, &out, &err), c.status) << c.args[1];
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}
