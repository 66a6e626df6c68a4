// The byte forms of log records: text (key=value), JSON, and the default
// logger's line. Pure functions of their inputs; the time zone is the
// process's local one (TZ).
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace mlf::logger {

using TimePoint = std::chrono::system_clock::time_point;

// The upper-case level name: DEBUG, INFO, WARN, ERROR (other numbers as an
// offset from the nearest level below, e.g. "INFO+2").
std::string levelName(Level level);

// RFC 3339 local time with exactly three fraction digits (truncated):
// 2025-03-04T10:15:30.123+01:00, or ...Z when the offset is zero.
std::string timeMillis(TimePoint t);

// RFC 3339 local time with nanoseconds, trailing zero digits removed and the
// decimal point too when the fraction is zero.
std::string timeNanos(TimePoint t);

// time=... level=... msg=... key=value..., ending with a line feed.
std::string textRecord(TimePoint t, Level level, std::string_view msg, std::initializer_list<Attr> attrs);

// {"time":...,"level":...,"msg":...,...} on one line, ending with a line feed.
std::string jsonRecord(TimePoint t, Level level, std::string_view msg, std::initializer_list<Attr> attrs);

// YYYY/MM/DD HH:MM:SS LEVEL msg key=value..., ending with a line feed.
std::string defaultRecord(TimePoint t, Level level, std::string_view msg, std::initializer_list<Attr> attrs);

}  // namespace mlf::logger
