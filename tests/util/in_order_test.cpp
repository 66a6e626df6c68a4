#include "util/in_order.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mlf {
namespace {

using namespace std::chrono_literals;

// What the calling thread saw, as "turn i" and "done i=outcome" entries.
struct Log {
    std::vector<std::string> entries;
    std::function<void(size_t)> turn() {
        return [this](size_t i) { entries.push_back("turn " + std::to_string(i)); };
    }
    std::function<void(size_t, int&&)> done() {
        return [this](size_t i, int&& v) { entries.push_back("done " + std::to_string(i) + "=" + std::to_string(v)); };
    }
};

TEST(RunInOrder, ReportsInIndexOrderWhateverTheFinishingOrder) {
    for (size_t workers : {1, 2, 3, 16}) {
        SCOPED_TRACE(workers);
        Log log;
        // Later tasks finish first.
        std::function<int(size_t)> task = [](size_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (4 - i)));
            return static_cast<int>(i * 10);
        };
        runInOrder<int>(5, workers, task, log.turn(), log.done());
        EXPECT_EQ(log.entries, (std::vector<std::string>{"turn 0", "done 0=0", "turn 1", "done 1=10", "turn 2",
                                                         "done 2=20", "turn 3", "done 3=30", "turn 4", "done 4=40"}));
    }
}

TEST(RunInOrder, NothingToRun) {
    Log log;
    std::function<int(size_t)> task = [](size_t) -> int {
        ADD_FAILURE() << "no task should run";
        return 0;
    };
    runInOrder<int>(0, 4, task, log.turn(), log.done());
    EXPECT_TRUE(log.entries.empty());
}

// Tasks that wait until `expected` of them run at the same time, recording
// the most that ever ran at once. Once one has waited a second in vain,
// none waits any more.
struct Gathering {
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;
    size_t most = 0;
    bool complete = false;
    size_t expected;
    explicit Gathering(size_t n) : expected(n) {}
    int enter() {
        std::unique_lock lock(mu);
        most = std::max(most, ++running);
        if (running >= expected) complete = true;
        cv.notify_all();
        if (!cv.wait_for(lock, 1s, [this] { return complete; })) {
            complete = true;
            cv.notify_all();
        }
        --running;
        return 0;
    }
};

TEST(RunInOrder, RunsAtMostTheWorkersAtOnce) {
    const struct {
        size_t tasks;
        size_t workers;
        size_t mostAtOnce;
    } cases[] = {
        {20, 16, 16},  // capped by the workers
        {3, 16, 3},    // never more threads than tasks
        {4, 1, 1},     // one after another
        {4, 0, 1},     // no workers still means one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tasks << " tasks, " << c.workers << " workers");
        // Waits for one more than can run at once: each case waits out one
        // time-out, and `most` is exact.
        Gathering gathering(c.mostAtOnce + 1);
        size_t reported = 0;
        std::function<int(size_t)> task = [&](size_t) { return gathering.enter(); };
        std::function<void(size_t)> turn = [](size_t) {};
        std::function<void(size_t, int&&)> done = [&](size_t, int&&) { ++reported; };
        runInOrder<int>(c.tasks, c.workers, task, turn, done);
        EXPECT_EQ(gathering.most, c.mostAtOnce);
        EXPECT_EQ(reported, c.tasks);
    }
}

TEST(RunInOrder, AnEarlyReportIsNotHeldBackByALaterTask) {
    std::mutex mu;
    std::condition_variable cv;
    bool firstReported = false;
    bool secondSawIt = false;
    // The second task finishes only once the first has been reported.
    std::function<int(size_t)> task = [&](size_t i) {
        if (i == 1) {
            std::unique_lock lock(mu);
            secondSawIt = cv.wait_for(lock, 5s, [&] { return firstReported; });
        }
        return static_cast<int>(i);
    };
    std::function<void(size_t)> turn = [](size_t) {};
    std::function<void(size_t, int&&)> done = [&](size_t i, int&&) {
        if (i != 0) return;
        std::lock_guard lock(mu);
        firstReported = true;
        cv.notify_all();
    };
    runInOrder<int>(2, 2, task, turn, done);
    EXPECT_TRUE(secondSawIt);
}

}  // namespace
}  // namespace mlf
