// Running independent tasks side by side while reporting them in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace mlf {

// Runs task(0) ... task(count - 1) on at most `workers` threads (never more
// threads than tasks), and reports on the calling thread, strictly in index
// order: turn(i) once every task before i has been reported, then done(i,
// outcome) as soon as task i has finished. The report of an early task is
// thus never held back by a slow later one, and the output reads as if the
// tasks had run one after another. Returns when every task is reported.
// Threads that cannot be made (a process or thread limit) are done
// without: the ones that could be made share the tasks, and when none could,
// the calling thread runs each task itself, one after another.
template <typename T>
void runInOrder(size_t count, size_t workers, const std::function<T(size_t)>& task,
                const std::function<void(size_t)>& turn, const std::function<void(size_t, T&&)>& done) {
    std::mutex mu;
    std::condition_variable finished;
    std::vector<std::optional<T>> outcomes(count);
    std::atomic<size_t> next{0};

    auto work = [&] {
        for (size_t i = next++; i < count; i = next++) {
            T outcome = task(i);
            std::lock_guard lock(mu);
            outcomes[i] = std::move(outcome);
            finished.notify_all();
        }
    };
    std::vector<std::jthread> threads;
    const size_t n = std::min(std::max<size_t>(workers, 1), count);
    threads.reserve(n);
    for (size_t t = 0; t < n; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }

    for (size_t i = 0; i < count; ++i) {
        turn(i);
        if (threads.empty()) {
            done(i, task(i));
            continue;
        }
        std::unique_lock lock(mu);
        finished.wait(lock, [&] { return outcomes[i].has_value(); });
        T outcome = std::move(*outcomes[i]);
        outcomes[i].reset();
        lock.unlock();
        done(i, std::move(outcome));
    }
}

}  // namespace mlf
