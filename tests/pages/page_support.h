// Helpers of the page tests: a service that answers one Params question,
// and the body of one GET.
#ifndef STATGRAPH_TESTS_PAGES_PAGE_SUPPORT_H
#define STATGRAPH_TESTS_PAGES_PAGE_SUPPORT_H

#include <string>

#include "fixture/fixture.h"
#include "host/message.h"

// Answers the identity question with `identity` (no field when empty) and
// the statistics command `command` with `reply`; everything else with a
// message without fields.
Fixture serviceAnswering(unsigned int command, const vorn::message& reply, const std::string& identity = "");

// A granted Params reply: status 0 and the update time 0 (1970-01-01).
vorn::message grantedReply();

// The body that a GET of /graphs/PATH gives, the clock fixed at `now`.
std::string pageBody(const std::string& path, const Fixture& fixture, unsigned int now = 1710309600);

// One section statistics column for every period: max, average and
// current all set to `values`.
void putStatistics(vorn::message& reply, const std::vector<unsigned long long>& values);

#endif
