/*
 * Answers one machine's statistics questions by turning each into an inventory lookup plus the
 * windows or gauges it needs. ask() fixes one deadline, wraps the shared ServiceState in an
 * Answers object that lives for that question, and lets front::ask call it through the Backend
 * interface. Params, Data and Current pass statusOf() first, so a refused question costs no range
 * query; their windows are then reduced to the facts of the reply. Failures travel up as Result
 * values, and settled() hands the outcome to the state.
 */
#include "prom/prom_service.h"

#include <algorithm>

#include "prom/backend.h"
#include "service/fields.h"
#include "service/front.h"
#include "service/names.h"
#include "service/periods.h"
#include "service/sources.h"
#include "service/two_slot.h"
#include "service/u128.h"

namespace prom {

// Matches the whole word, case included. On false, `out` keeps its earlier value.
bool parseMapping(const std::string& text, Mapping& out) {
    if (text == "auto")
        out = Mapping::Automatic;
    else if (text == "statgraph")
        out = Mapping::Statgraph;
    else if (text == "node")
        out = Mapping::NodeExporter;
    else
        return false;
    return true;
}

const char* mappingName(Mapping m) {
    switch (m) {
    case Mapping::Statgraph: return "statgraph";
    case Mapping::NodeExporter: return "node";
    case Mapping::Automatic: break;
    }
    return "auto";
}

namespace {

// The back-end of one question: the service's state and the question's
// deadline (all its queries together).
class Answers : public front::Backend {
public:
    Answers(ServiceState& state, Deadline d) : s_(state), d_(d) {}

    Result<std::string> identity(const front::Question&) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        return inv->identity;
    }

    // An unnamed source answers with one yes or no, a named one with its list. A question that is
    // not known is no failure here: it gets nothing offered and no names.
    Result<front::Listing> info(const front::Question& q) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        front::Listing listing;
        if (!q.source->named) {
            const bool any =
                q.source->infoCommand == CMD_CPUMEM_INFO ? inv->cpu || inv->ram || inv->hdd : inv->volt || inv->temp;
            listing.offered = q.known && any;
        } else if (q.known) {
            listing.names = q.source->kind == SOURCE_QUEUE ? inv->queues : inv->interfaces;
        }
        return listing;
    }

    Result<front::ParamsFacts> params(const front::Question& q) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        const unsigned int kind = q.source->kind, curves = q.source->curves;
        front::ParamsFacts f;
        f.status = statusOf(*inv, q);
        if (f.status != STATUS_GRANTED) return f;
        // Indexed by period id, so w[0] stays unused, while f.stats counts from 0 and takes p - 1
        // below. All four windows are fetched before the statistics: one failed query fails the
        // whole reply instead of leaving a period at zero.
        Window w[5];
        for (unsigned int p = 1; p <= 4; ++p) {
            Result<Window> got = s_.window(*inv, kind, q.name, p, d_);
            if (!got) return got.failure();
            w[p] = std::move(*got);
        }
        // The newest step with a value, in the finest period that has one.
        long long update = 0;
        // samples() drops times of 0 and below, so 0 can stand for no value yet, and the search
        // ends at the first period that has one.
        for (unsigned int p = 1; p <= 4 && update == 0; ++p) {
            const auto s = samples(w[p]);
            if (!s.empty()) update = s.back().first;
        }
        f.updateTime = unsigned(update);
        f.curveNames = front::curveNames(*q.source, w[1].names.data(), w[1].names.size());
        f.reference = referenceKiB(w[1]);
        // The metrics carry no limits or networks: unlimited, any (the
        // facts' defaults).
        for (unsigned int p = 1; p <= 4; ++p) {
            const auto s = samples(w[p]);
            front::PeriodStats& t = f.stats[p - 1];
            t.max.assign(curves, 0);
            t.average.assign(curves, 0);
            t.current.assign(curves, 0);
            for (unsigned int c = 0; c < curves; ++c) {
                // Hundreds of 64-bit values can exceed 64 bits when added up, hence the wider sum.
                u128 sum = 0;
                for (const auto& [time, v] : s) {
                    t.max[c] = std::max(t.max[c], v[c]);
                    sum += v[c];
                }
                if (!s.empty()) {
                    // Half the count is added before the division to round to nearest: values 1
                    // and 2 give (3 + 1) / 2 = 2, where plain division would give 1.
                    t.average[c] = (unsigned long long)((sum + s.size() / 2) / s.size());
                    t.current[c] = s.back().second[c];
                }
            }
        }
        return f;
    }

    Result<front::DataFacts> data(const front::Question& q) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        front::DataFacts f;
        f.status = statusOf(*inv, q);
        // The period is checked last, so a refused access or an unknown name is reported first,
        // but still before window(), which uses the period's entry without a check.
        if (f.status == STATUS_GRANTED && !findPeriodId(q.period)) f.status = STATUS_INVALID_TIME;
        if (f.status != STATUS_GRANTED) return f;
        Result<Window> w = s_.window(*inv, q.source->kind, q.name, q.period, d_);
        if (!w) return w.failure();
        const auto s = samples(*w);
        const unsigned int m = q.source->curves;
        f.samples.reserve(s.size() * (m + 1));
        for (const auto& [time, v] : s) {
            bool two = false;
            // One curve of 2^31 or more makes the whole sample take two rows of the same time.
            // With curves {5, 2^31} the rows are time, 5, first[1] and time, 0, second[1].
            for (unsigned int c = 0; c < m; ++c) two = two || v[c] >= 0x80000000ull;
            unsigned int first[4], second[4];
            for (unsigned int c = 0; c < m; ++c) {
                if (v[c] >= 0x80000000ull)
                    splitDoubleValue(v[c], first[c], second[c]);
                else
                    first[c] = unsigned(v[c]), second[c] = 0;
            }
            f.samples.push_back(unsigned(time));
            for (unsigned int c = 0; c < m; ++c) f.samples.push_back(first[c]);
            if (!two) continue;
            f.samples.push_back(unsigned(time));
            for (unsigned int c = 0; c < m; ++c) f.samples.push_back(second[c]);
        }
        // Counts samples, not rows: one written as two rows still counts once.
        f.count = unsigned(s.size());
        f.endTime = s_.now();
        f.reference = referenceKiB(*w);
        return f;
    }

    // The newest values: the last whole step of the daily window.
    Result<front::CurrentFacts> current(const front::Question& q) override {
        Result<Inventory> inv = s_.inventoryOf(d_);
        if (!inv) return inv.failure();
        front::CurrentFacts f;
        f.status = statusOf(*inv, q);
        if (f.status != STATUS_GRANTED) return f;
        // Reads the steps directly instead of through samples(), so a newest step with one curve
        // missing is still used, with that curve marked absent.
        Result<Window> w = s_.window(*inv, q.source->kind, q.name, PERIOD_DAILY, d_);
        if (!w) return w.failure();
        f.curveNames = front::curveNames(*q.source, w->names.data(), w->names.size());
        if (usable(w->reference)) f.total = (unsigned long long)(w->reference / 1024);
        if (w->steps.empty()) return f;
        const auto& [time, values] = *w->steps.rbegin();
        f.fresh = true;
        f.time = unsigned(std::clamp(time, 0LL, 0xFFFFFFFFLL));
        for (unsigned int c = 0; c < q.source->curves; ++c) {
            const bool has = usable(values[c]);
            f.values.push_back(has ? toWord(values[c]) : 0);
            f.present.push_back(has ? 1 : 0);
        }
        return f;
    }

    // The Usage question from the newest values of the cycle gauges that a
    // statgraph web host exports (one instant query at the engine's now).
    // What they do not carry (the cycle's dates and zone, the committed
    // rate, the days, the cycles before) is left out of the report: no
    // dates, no days, the previous cycle not recorded.
    Result<front::UsageFacts> usage(const front::Question& q) override {
        front::UsageFacts f;
        if (!q.known) {
            f.status = STATUS_NO_ACCESS;
            return f;
        }
        const std::string& name = q.name;
        if (d_.left() == 0) return Failure{NO_TIME_LEFT};
        QueryResult r = s_.client->query("{" + s_.sel() + ",__name__=~\"" + USAGE_GAUGES + "\"}", 0, d_.left());
        if (!r.ok) return Failure{r.error};
        // Also sets report.now to the newest sample time among the gauges, or 0 when none is
        // usable.
        const std::map<std::string, UsageGauges> found = usageGauges(r, f.report.now);
        for (const auto& [iface, g] : found) {
            if (!name.empty() && iface != name) continue;
            f.report.interfaces.push_back(usageOf(iface, g));
        }
        if (!name.empty() && f.report.interfaces.empty()) {
            f.status = STATUS_INVALID_ID;
            return f;
        }
        // The map's plain string order would put eth10 before eth2.
        std::sort(f.report.interfaces.begin(), f.report.interfaces.end(),
                  [](const InterfaceUsage& a, const InterfaceUsage& b) { return naturalLess(a.name, b.name); });
        return f;
    }

    void settled(const Failure* failure) override { s_.settle(failure); }

private:
    // The status of a Params, Data or Current question about one source:
    // every requester sees all of the instance.
    static unsigned int statusOf(const Inventory& inv, const front::Question& q) {
        // The order decides which status wins: access first, then unnamed sources, which are
        // granted even if the inventory lacks them and may then show no samples.
        if (!q.known) return STATUS_NO_ACCESS;
        if (!q.source->named) return STATUS_GRANTED;
        const std::vector<std::string>& names = q.source->kind == SOURCE_QUEUE ? inv.queues : inv.interfaces;
        return std::find(names.begin(), names.end(), q.name) != names.end() ? STATUS_GRANTED : STATUS_INVALID_ID;
    }

    // Turns the reference from bytes into whole KiB, held to 32 bits: 1536 bytes give 1, and 4
    // TiB, which is 4294967296 KiB, gives 4294967295. An unusable reference gives 0.
    static unsigned int referenceKiB(const Window& w) {
        if (!usable(w.reference)) return 0;
        return unsigned(std::min<double>(std::floor(w.reference / 1024), 4294967295.0));
    }

    ServiceState& s_;
    const Deadline d_;
};

}  // namespace

PrometheusService::PrometheusService(std::shared_ptr<PromClient> client, std::string instance, ServiceOptions options,
                                     std::string job)
    : instance_(std::move(instance)), impl_(new ServiceState) {
    impl_->client = std::move(client);
    // Copied from the member, because the parameter was moved from in the initializer list.
    impl_->instance = instance_;
    impl_->job = std::move(job);
    impl_->options = std::move(options);
}

// Defined here, where ServiceState is a complete type, as the unique_ptr's deleter needs; the
// header only declares it.
PrometheusService::~PrometheusService() = default;

std::string PrometheusService::problem() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->health == Health::Failing ? impl_->lastError : std::string();
}

Mapping PrometheusService::mapping() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->options.mapping != Mapping::Automatic ? impl_->options.mapping : impl_->found;
}

// The smaller of the caller's time-out and the budget counts from here: with a budget of 5000 ms,
// 2000 stays 2000 and 8000 becomes 5000.
vorn::message PrometheusService::ask(const vorn::message& request, unsigned int timeoutMs) {
    Answers answers(*impl_, {Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, impl_->options.budgetMs))});
    return front::ask(answers, request);
}

}  // namespace prom
