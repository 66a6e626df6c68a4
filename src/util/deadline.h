// One point in time by which a whole job must be done, shared by its steps:
// each step gets what is left, so retries and pages never add up to more.
#pragma once

#include <algorithm>
#include <chrono>

namespace mlf {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    static Deadline in(std::chrono::milliseconds span) { return Deadline(Clock::now() + span); }
    explicit Deadline(Clock::time_point at) : at_(at) {}

    // The time left, never negative.
    std::chrono::milliseconds left() const {
        return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()));
    }
    bool passed() const { return Clock::now() >= at_; }
    Clock::time_point at() const { return at_; }

private:
    Clock::time_point at_;
};

}  // namespace mlf
