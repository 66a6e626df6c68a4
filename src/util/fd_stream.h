// An output stream over a file descriptor that keeps the reason of its first
// failed write, so that the caller can tell why its output is incomplete.
#pragma once

#include <array>
#include <cstddef>
#include <ostream>
#include <streambuf>

namespace mlf {

class FdOutputStream final : public std::ostream {
public:
    // Writes to `fd`, which it does not own.
    explicit FdOutputStream(int fd);
    ~FdOutputStream() override;
    FdOutputStream(const FdOutputStream&) = delete;
    FdOutputStream& operator=(const FdOutputStream&) = delete;

    // The errno of the first write that failed, or 0. After a failure the
    // stream is bad and drops everything further.
    int writeError() const { return buffer_.error; }

private:
    struct Buffer final : std::streambuf {
        explicit Buffer(int fd);
        int_type overflow(int_type c) override;
        int sync() override;
        bool drain();

        int fd;
        int error = 0;
        std::array<char, size_t{64} * 1024> bytes{};
    };
    Buffer buffer_;
};

}  // namespace mlf
