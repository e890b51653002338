// Result<T>: a value, or the reason there is none. What the statistics
// services' back-ends answer (a back-end that asks another server can
// fail), in place of a value beside an error text and an ok flag.
//
//   Result<Inventory> r = inventory(deadline);
//   if (!r) return r.failure();     // the reason travels on, as any Result
//   use(*r);
//
// Plain values; no state shared.
#ifndef STATGRAPH_SERVICE_RESULT_H
#define STATGRAPH_SERVICE_RESULT_H

#include <string>
#include <utility>

// Why there is no value: one line.
struct Failure {
    std::string why;
};

template <typename T>
class Result {
public:
    Result(T&& value) : value_(std::move(value)) {}
    Result(const T& value) : value_(value) {}
    Result(Failure failure) : ok_(false), failure_(std::move(failure)) {}

    explicit operator bool() const { return ok_; }
    bool ok() const { return ok_; }
    // The value; a default T when it failed.
    T& operator*() { return value_; }
    const T& operator*() const { return value_; }
    T* operator->() { return &value_; }
    const T* operator->() const { return &value_; }
    // Why it failed ("" when it did not).
    const Failure& failure() const { return failure_; }

private:
    bool ok_ = true;
    T value_{};
    Failure failure_;
};

#endif
