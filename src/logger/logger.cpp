#include "logger/logger.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "logger/handler.h"
#include "util/fd.h"

namespace mlf::logger {
namespace {

// How long a record may wait for its output to take it. A reader that is
// merely slow gets that long; one that has stopped reading (a pipe nobody
// reads, a stopped journal reader, a pager) costs the daemon at most this
// once: from then on records are dropped without waiting, and counted, until
// the output takes data again.
constexpr std::chrono::milliseconds RecordWaitLimit{100};

// An output descriptor written to without blocking, whatever it is, and
// without changing the open file description we share with others (making
// our standard output non-blocking would make it non-blocking for the shell
// or the service manager that handed it to us as well).
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}

    // Follows the descriptor to what it names now: a standard stream may be
    // pointed elsewhere (dup2) after the logger was made.
    void refresh() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            kind_ = Kind::Plain;
            own_.reset();
            return;
        }
        if (known_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_rdev == rdev_) return;
        known_ = true;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        rdev_ = st.st_rdev;
        own_.reset();
        kind_ = Kind::Plain;
        if (S_ISSOCK(st.st_mode)) {
            kind_ = Kind::Socket;
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            // A second open file description of the same pipe or terminal,
            // our own, may be non-blocking.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            own_.reset(::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
            kind_ = own_ ? Kind::Reopened : Kind::Polled;
        }
    }

    // Whether the output takes data now.
    bool ready() const { return kind_ == Kind::Plain || waitWritable(0); }

    // Writes `data`, waiting at most `limit` in all; returns how much was
    // written.
    size_t write(std::string_view data, std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        size_t done = 0;
        while (done < data.size()) {
            if (kind_ == Kind::Polled && !waitUntil(deadline)) break;
            const ssize_t n = writeSome(data.substr(done));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntil(deadline)) continue;
            break;  // a closed reader, a full disk: nowhere left to report it
        }
        return done;
    }

private:
    enum class Kind {
        Plain,     // a regular file: its writes do not wait on a reader
        Socket,    // sent without waiting
        Reopened,  // our own non-blocking open of the pipe or terminal
        Polled,    // waited for, then written in pieces a pipe takes whole
    };

    int target() const { return own_ ? own_.get() : fd_; }

    ssize_t writeSome(std::string_view data) const {
        switch (kind_) {
            case Kind::Socket: return ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            case Kind::Polled: return ::write(fd_, data.data(), std::min<size_t>(data.size(), PIPE_BUF));
            case Kind::Plain:
            case Kind::Reopened: break;
        }
        return ::write(target(), data.data(), data.size());
    }

    bool waitUntil(std::chrono::steady_clock::time_point deadline) const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 && waitWritable(static_cast<int>(left.count()));
    }

    bool waitWritable(int timeoutMs) const {
        pollfd p{target(), POLLOUT, 0};
        int n;
        while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        return n > 0 && (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }

    int fd_;
    Fd own_;
    Kind kind_ = Kind::Plain;
    bool known_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    dev_t rdev_ = 0;
};

class FdLogger final : public Logger {
public:
    FdLogger(Format format, Level minLevel, int fd, Clock clock)
        : format_(format), minLevel_(minLevel), output_(fd), clock_(std::move(clock)) {}

    void log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) override {
        if (static_cast<int>(level) < static_cast<int>(minLevel_)) return;
        const TimePoint now = clock_();
        std::string record = format(now, level, msg, attrs);
        std::lock_guard lock(mu_);
        output_.refresh();
        if (dropped_ > 0) {
            // The output has not taken data since it last refused some: no
            // record waits for it until it does, and the first that is
            // written then says how many were lost.
            if (!output_.ready()) {
                ++dropped_;
                return;
            }
            std::string notice =
                format(now, Level::Warn, "log records dropped: the output did not take them", {{"count", dropped_}});
            if (cutLine_) notice.insert(notice.begin(), '\n');
            if (!writeRecord(notice)) {
                ++dropped_;
                return;
            }
            dropped_ = 0;
        }
        if (!writeRecord(record)) ++dropped_;
    }

private:
    std::string format(TimePoint now, Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
        switch (format_) {
            case Format::Text: return textRecord(now, level, msg, attrs);
            case Format::Json: return jsonRecord(now, level, msg, attrs);
            case Format::Default: return defaultRecord(now, level, msg, attrs);
        }
        return {};
    }

    // Writes the whole record or reports that it could not; a record cut
    // short leaves a line that the next record written ends first.
    bool writeRecord(std::string_view record) {
        const size_t written = output_.write(record, RecordWaitLimit);
        if (written == record.size()) {
            cutLine_ = false;
            return true;
        }
        if (written > 0) cutLine_ = true;
        return false;
    }

    const Format format_;
    const Level minLevel_;
    Output output_;
    const Clock clock_;
    std::mutex mu_;
    int64_t dropped_ = 0;   // records lost since the output last took one
    bool cutLine_ = false;  // the last record was written in part
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFold(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lowerCase[i]) return false;
    }
    return true;
}

// The default logger, captured once: standard error, info and above.
const std::shared_ptr<Logger>& defaultLogger() {
    static const std::shared_ptr<Logger> logger = newLogger(Format::Default, Level::Info, STDERR_FILENO);
    return logger;
}

std::mutex currentMu;
std::shared_ptr<Logger>& current() {
    static std::shared_ptr<Logger> logger = defaultLogger();
    return logger;
}

}  // namespace

TimePoint systemNow() { return std::chrono::system_clock::now(); }

std::shared_ptr<Logger> newLogger(Format format, Level minLevel, int fd, Clock clock) {
    return std::make_shared<FdLogger>(format, minLevel, fd, std::move(clock));
}

std::optional<Level> parseLevel(std::string_view name) {
    static constexpr std::pair<std::string_view, Level> ValidLevels[] = {
        {"debug", Level::Debug},
        {"info", Level::Info},
        {"warn", Level::Warn},
        {"error", Level::Error},
    };
    for (const auto& [levelName, level] : ValidLevels) {
        if (equalsFold(name, levelName)) return level;
    }
    return std::nullopt;
}

std::shared_ptr<Logger> newConfigured(std::string_view level, std::string_view format, int fd, Clock clock) {
    const Level minLevel = parseLevel(level).value_or(Level::Info);
    const Format recordFormat = equalsFold(format, "json") ? Format::Json : Format::Text;
    return newLogger(recordFormat, minLevel, fd, std::move(clock));
}

std::shared_ptr<Logger> log() {
    std::lock_guard lock(currentMu);
    return current();
}

void init(std::string_view level, std::string_view format) {
    auto logger = newConfigured(level, format, STDOUT_FILENO);
    std::lock_guard lock(currentMu);
    current() = std::move(logger);
}

void resetLog() {
    std::lock_guard lock(currentMu);
    current() = defaultLogger();
}

std::string errorRecord(std::string_view msg) { return textRecord(systemNow(), Level::Error, msg, {}); }

bool writeWithin(int fd, std::string_view record, std::chrono::milliseconds limit) {
    Output output(fd);
    output.refresh();
    return output.write(record, limit) == record.size();
}

}  // namespace mlf::logger
