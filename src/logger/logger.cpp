#include "logger/logger.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "logger/handler.h"

namespace mlf::logger {
namespace {

class FdLogger final : public Logger {
public:
    FdLogger(Format format, Level minLevel, int fd, Clock clock)
        : format_(format), minLevel_(minLevel), fd_(fd), clock_(std::move(clock)) {}

    void log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) override {
        if (static_cast<int>(level) < static_cast<int>(minLevel_)) return;
        const TimePoint now = clock_();
        std::string record;
        switch (format_) {
        case Format::Text: record = textRecord(now, level, msg, attrs); break;
        case Format::Json: record = jsonRecord(now, level, msg, attrs); break;
        case Format::Default: record = defaultRecord(now, level, msg, attrs); break;
        }
        std::lock_guard lock(mu_);
        writeAll(record);
    }

private:
    // One write(2) for the record; the loop only continues a write that the
    // kernel cut short or that a signal interrupted.
    void writeAll(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // nowhere left to report a failing log stream
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

    const Format format_;
    const Level minLevel_;
    const int fd_;
    const Clock clock_;
    std::mutex mu_;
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
    static const std::shared_ptr<Logger> logger =
        newLogger(Format::Default, Level::Info, STDERR_FILENO);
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
    static constexpr std::pair<std::string_view, Level> validLevels[] = {
        {"debug", Level::Debug},
        {"info", Level::Info},
        {"warn", Level::Warn},
        {"error", Level::Error},
    };
    for (const auto& [levelName, level] : validLevels) {
        if (equalsFold(name, levelName)) return level;
    }
    return std::nullopt;
}

std::shared_ptr<Logger> newConfigured(std::string_view level, std::string_view format, int fd,
                                      Clock clock) {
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

std::string errorRecord(std::string_view msg) {
    return textRecord(systemNow(), Level::Error, msg, {});
}

}  // namespace mlf::logger
