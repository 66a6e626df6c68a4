/*
 * Builds the byte forms of log records from a time point, a level, a message and attributes. Each
 * public function first splits the time into local calendar fields and nanoseconds with breakDown,
 * then formats the date, the fraction and the zone separately. Attribute values go through one
 * visitor per form: textValue for text and default records, which share appendTextAttrs, and
 * jsonValue for JSON records.
 */
#include "logger/record.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <type_traits>

#include <fmt/format.h>

#include "util/quote.h"
#include "util/signals.h"

namespace mlf::logger {
namespace {

// Local calendar fields of one instant, plus the part below a whole second.
struct Broken {
    std::tm tm{};
    long nanos = 0;  // 0..999999999
};

Broken breakDown(TimePoint t) {
    using namespace std::chrono;
    // floor rather than truncation keeps nanos non-negative before the epoch: -0.25 s gives secs
    // -1 and nanos 750000000.
    const auto secs = floor<seconds>(t);
    Broken b;
    b.nanos = static_cast<long>(duration_cast<nanoseconds>(t - secs).count());
    const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    // localtime_r applies the process's time zone and also fills tm_gmtoff, which zone reads.
    localtime_r(&tt, &b.tm);
    return b;
}

std::string zone(const std::tm& tm) {
    const long offset = tm.tm_gmtoff;
    if (offset == 0) return "Z";
    // Seconds left over after whole minutes are dropped: an offset of -16200 gives 270 minutes and
    // "-04:30".
    const long minutes = std::labs(offset) / 60;
    return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string dateTime(const std::tm& tm) {
    // tm_year counts from 1900 and tm_mon from 0, hence the adjustments.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// A value as text records write it.
std::string textValue(const Attr& attr) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return logValue(v);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, ::mlf::Error>) {
                return logValue(v.message());
            } else {
                // Text records show a signal by name; JSON records show its number.
                return logValue(signalName(v.number));
            }
        },
        attr.value);
}

std::string jsonValue(const Attr& attr) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return jsonString(v);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, ::mlf::Error>) {
                return jsonString(v.message());
            } else {
                return std::to_string(v.number);
            }
        },
        attr.value);
}

void appendTextAttrs(std::string& out, std::initializer_list<Attr> attrs) {
    for (const Attr& attr : attrs) {
        out += ' ';
        // Keys are quoted the same way as string values.
        out += logValue(attr.key);
        out += '=';
        out += textValue(attr);
    }
}

}  // namespace

std::string levelName(Level level) {
    const int n = static_cast<int>(level);
    // An exact level gives the bare name; any other number gives a signed offset, e.g. n=2 gives
    // "INFO+2" and n=-6 gives "DEBUG-2".
    auto named = [n](const char* name, int base) {
        return n == base ? std::string(name) : fmt::format("{}{:+}", name, n - base);
    };
    // Each threshold picks the nearest level at or below n.
    if (n < static_cast<int>(Level::Info)) return named("DEBUG", static_cast<int>(Level::Debug));
    if (n < static_cast<int>(Level::Warn)) return named("INFO", static_cast<int>(Level::Info));
    if (n < static_cast<int>(Level::Error)) return named("WARN", static_cast<int>(Level::Warn));
    return named("ERROR", static_cast<int>(Level::Error));
}

std::string timeMillis(TimePoint t) {
    const Broken b = breakDown(t);
    // Integer division truncates: 123999999 ns gives ".123".
    return fmt::format("{}.{:03}{}", dateTime(b.tm), b.nanos / 1000000, zone(b.tm));
}

std::string timeNanos(TimePoint t) {
    const Broken b = breakDown(t);
    std::string fraction;
    // A zero fraction is left out entirely, with no decimal point.
    if (b.nanos != 0) {
        // Nine digits, then trailing zeros are stripped: 120000000 gives ".120000000", then ".12".
        fraction = fmt::format(".{:09}", b.nanos);
        while (fraction.back() == '0') fraction.pop_back();
    }
    return dateTime(b.tm) + fraction + zone(b.tm);
}

std::string textRecord(TimePoint t, Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
    std::string out = "time=" + timeMillis(t) + " level=" + levelName(level) + " msg=" + logValue(msg);
    appendTextAttrs(out, attrs);
    out += '\n';
    return out;
}

std::string jsonRecord(TimePoint t, Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
    std::string out = "{\"time\":" + jsonString(timeNanos(t)) + ",\"level\":" + jsonString(levelName(level)) +
                      ",\"msg\":" + jsonString(msg);
    for (const Attr& attr : attrs) {
        out += ',';
        out += jsonString(attr.key);
        out += ':';
        out += jsonValue(attr);
    }
    out += "}\n";
    return out;
}

std::string defaultRecord(TimePoint t, Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
    const Broken b = breakDown(t);
    // Neither a fraction nor a zone is shown here, unlike the text and JSON forms.
    std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {} ", b.tm.tm_year + 1900, b.tm.tm_mon + 1,
                                  b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec, levelName(level));
    // The message is appended unquoted, unlike in textRecord.
    out += msg;
    appendTextAttrs(out, attrs);
    out += '\n';
    return out;
}

}  // namespace mlf::logger
