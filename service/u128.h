// 128-bit unsigned integers, for the few products and sums that pass 64
// bits: a counter times a pixel height or a percentage, blocks times their
// size, a byte count times a share of an interval, the sum of many 64-bit
// samples, the value axis's steps.
//
// u128 is the compiler's unsigned __int128 where it has one (64-bit targets:
// x86-64, arm64), so their code is what the compiler makes of the built-in
// type; elsewhere (32-bit Arm) it is U128Words, two 64-bit words with the
// same arithmetic: +, -, * and the shifts modulo 2^128, / and % exact, the
// comparisons, and explicit conversion to an integer type (the low bits, as
// a cast of the built-in type keeps them). Dividing by 0 is the caller's
// fault, as for any integer. U128Words is defined on every target, so its
// tests compare it with the built-in type where that exists.
//
// Header only; every function is pure.
#ifndef STATGRAPH_SERVICE_U128_H
#define STATGRAPH_SERVICE_U128_H

#include <type_traits>

class U128Words {
public:
    constexpr U128Words() = default;
    // From any integer type, as the built-in type converts: a negative
    // value is sign-extended.
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    constexpr U128Words(T v) : lo_(static_cast<unsigned long long>(v)) {
        if constexpr (std::is_signed_v<T>)
            if (v < 0) hi_ = ~0ull;
    }
    // The low bits (bool: whether it is not 0).
    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    explicit constexpr operator T() const {
        if constexpr (std::is_same_v<T, bool>)
            return (hi_ | lo_) != 0;
        else
            return static_cast<T>(lo_);
    }

    friend constexpr U128Words operator+(U128Words a, U128Words b) {
        U128Words r;
        r.lo_ = a.lo_ + b.lo_;
        r.hi_ = a.hi_ + b.hi_ + (r.lo_ < a.lo_);
        return r;
    }
    friend constexpr U128Words operator-(U128Words a, U128Words b) {
        U128Words r;
        r.lo_ = a.lo_ - b.lo_;
        r.hi_ = a.hi_ - b.hi_ - (a.lo_ < b.lo_);
        return r;
    }
    friend constexpr U128Words operator*(U128Words a, U128Words b) {
        U128Words r = product(a.lo_, b.lo_);
        r.hi_ += a.hi_ * b.lo_ + a.lo_ * b.hi_;
        return r;
    }
    friend constexpr U128Words operator/(U128Words a, U128Words b) { return divide(a, b, false); }
    friend constexpr U128Words operator%(U128Words a, U128Words b) { return divide(a, b, true); }
    // Shifts by 128 or more give 0 (the built-in type leaves them undefined).
    friend constexpr U128Words operator<<(U128Words a, unsigned int n) {
        U128Words r;
        if (n >= 128) return r;
        if (n >= 64) {
            r.hi_ = a.lo_ << (n - 64);
        } else if (n > 0) {
            r.hi_ = a.hi_ << n | a.lo_ >> (64 - n);
            r.lo_ = a.lo_ << n;
        } else {
            r = a;
        }
        return r;
    }
    friend constexpr U128Words operator>>(U128Words a, unsigned int n) {
        U128Words r;
        if (n >= 128) return r;
        if (n >= 64) {
            r.lo_ = a.hi_ >> (n - 64);
        } else if (n > 0) {
            r.lo_ = a.lo_ >> n | a.hi_ << (64 - n);
            r.hi_ = a.hi_ >> n;
        } else {
            r = a;
        }
        return r;
    }
    constexpr U128Words& operator+=(U128Words b) { return *this = *this + b; }
    constexpr U128Words& operator-=(U128Words b) { return *this = *this - b; }
    constexpr U128Words& operator*=(U128Words b) { return *this = *this * b; }
    constexpr U128Words& operator/=(U128Words b) { return *this = *this / b; }
    constexpr U128Words& operator%=(U128Words b) { return *this = *this % b; }

    friend constexpr bool operator==(U128Words a, U128Words b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }
    friend constexpr bool operator!=(U128Words a, U128Words b) { return !(a == b); }
    friend constexpr bool operator<(U128Words a, U128Words b) { return a.hi_ != b.hi_ ? a.hi_ < b.hi_ : a.lo_ < b.lo_; }
    friend constexpr bool operator>(U128Words a, U128Words b) { return b < a; }
    friend constexpr bool operator<=(U128Words a, U128Words b) { return !(b < a); }
    friend constexpr bool operator>=(U128Words a, U128Words b) { return !(a < b); }

private:
    // a x b in full, from four 32 x 32-bit products.
    static constexpr U128Words product(unsigned long long a, unsigned long long b) {
        const unsigned long long M = 0xffffffffull;
        const unsigned long long p00 = (a & M) * (b & M), p01 = (a & M) * (b >> 32), p10 = (a >> 32) * (b & M),
                                 p11 = (a >> 32) * (b >> 32);
        // At most 3 x (2^32 - 1): no carry is lost.
        const unsigned long long middle = (p00 >> 32) + (p01 & M) + (p10 & M);
        U128Words r;
        r.lo_ = middle << 32 | (p00 & M);
        r.hi_ = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return r;
    }
    static constexpr int leadingZeros(U128Words a) {
        return a.hi_ != 0 ? __builtin_clzll(a.hi_) : a.lo_ != 0 ? 64 + __builtin_clzll(a.lo_) : 128;
    }
    // The quotient, or the remainder with remainder set: the 64-bit
    // division when both fit in 64 bits (a divisor of 0 included, which
    // does there what it does on the target), else shift and subtract,
    // one step for each bit the quotient can have.
    static constexpr U128Words divide(U128Words n, U128Words d, bool remainder) {
        if ((n.hi_ | d.hi_) == 0 || d == U128Words()) {
            return remainder ? U128Words(n.lo_ % d.lo_) : U128Words(n.lo_ / d.lo_);
        }
        U128Words q;
        if (n >= d) {
            const int shift = leadingZeros(d) - leadingZeros(n);
            d = d << unsigned(shift);
            for (int i = 0; i <= shift; ++i) {
                q = q << 1;
                if (n >= d) {
                    n -= d;
                    q.lo_ |= 1;
                }
                d = d >> 1;
            }
        }
        return remainder ? n : q;
    }

    unsigned long long hi_ = 0, lo_ = 0;
};

#ifdef __SIZEOF_INT128__
using u128 = unsigned __int128;
#else
using u128 = U128Words;
#endif

// a x b / c with the product in 128 bits (c > 0); 2^64 - 1 when the
// quotient does not fit in 64 bits. Where the quotient always fits, or a
// sum passes 64 bits, or it rounds (a x b + c / 2) / c, the code writes the
// expression in u128 itself. (U: the type it computes in, for the tests of
// U128Words where u128 is the built-in type.)
template <class U = u128>
unsigned long long mulDiv(unsigned long long a, unsigned long long b, unsigned long long c) {
    const U r = U(a) * b / c;
    return r > U(~0ull) ? ~0ull : static_cast<unsigned long long>(r);
}

#endif
