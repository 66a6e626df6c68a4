// The process-wide structured logger: one record per line on standard output,
// as text (key=value) or JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"

namespace mlf::logger {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// An operating-system signal as an attribute value: a name in text records
// (interrupt, terminated), a number in JSON records.
struct Signal {
    int number;
};

struct Attr {
    Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
    Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
    Attr(std::string k, int64_t v) : key(std::move(k)), value(v) {}
    Attr(std::string k, int v) : key(std::move(k)), value(int64_t{v}) {}
    Attr(std::string k, ::mlf::Error v) : key(std::move(k)), value(std::move(v)) {}
    Attr(std::string k, Signal v) : key(std::move(k)), value(v) {}

    std::string key;
    std::variant<std::string, int64_t, ::mlf::Error, Signal> value;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) = 0;

    void debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) { log(Level::Debug, msg, attrs); }
    void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { log(Level::Info, msg, attrs); }
    void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { log(Level::Warn, msg, attrs); }
    void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { log(Level::Error, msg, attrs); }
};

// The current logger. Take it once at the start of an operation.
std::shared_ptr<Logger> log();

// Replaces the current logger: level and format are matched case-insensitively;
// an unknown level selects info, any format but "json" selects text.
void init(std::string_view level, std::string_view format);

// The entry point's failure record: a text record at level ERROR with no
// attributes, ending with a line feed.
std::string errorRecord(std::string_view msg);

// Writes `record` to `fd`, waiting at most `limit` for it to be taken, as
// records are: the daemon's last record must not hold its end up while
// nobody reads. False when it was not written whole.
bool writeWithin(int fd, std::string_view record, std::chrono::milliseconds limit);

}  // namespace mlf::logger
