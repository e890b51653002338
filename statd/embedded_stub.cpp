// Placeholder until the statistics service lands: a service that answers
// only the identity question.
#include <unistd.h>

#include <climits>

#include "service/fields.h"
#include "statd/embedded.h"

const char STATD_OPTIONS_USAGE[] = "";

// Returning 0 tells the caller that no argument is a statd option; i, options and error stay
// untouched.
int parseStatdOption(int, char**, int&, StatdOptions&, std::string&) { return 0; }

namespace {
class IdentityOnly : public StatsService {
public:
    vorn::message ask(const vorn::message& request, unsigned int) override {
        vorn::message reply;
        if (request.get(fld::COMMAND, 0) == IDENTITY_COMMAND) {
            // The extra byte holds the terminating NUL, which HOST_NAME_MAX does not count.
            char host[HOST_NAME_MAX + 1] = "";
            gethostname(host, sizeof host);
            reply.insert(fld::IDENTITY, std::string(host));
        }
        // For any other command the reply goes back with no fields set.
        return reply;
    }
};
}  // namespace

// Does not return null, so error is left unset.
std::unique_ptr<StatsService> startEmbeddedService(const StatdOptions&, std::string&) {
    return std::make_unique<IdentityOnly>();
}
