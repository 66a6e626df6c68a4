// The pieces behind Log and Init, open to tests: a logger over any file
// descriptor and clock, and the choice of level and format that Init makes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "logger/logger.h"
#include "logger/record.h"

namespace mlf::logger {

enum class Format { Text, Json, Default };

using Clock = std::function<TimePoint()>;

TimePoint systemNow();

// A logger that writes records of `format` at `minLevel` and above to `fd`,
// each record with one write under the logger's own lock.
std::shared_ptr<Logger> newLogger(Format format, Level minLevel, int fd, Clock clock = systemNow);

// The level named case-insensitively (debug, info, warn, error), if any.
std::optional<Level> parseLevel(std::string_view name);

// The logger Init installs, over `fd`: an unknown level selects info, any
// format but "json" (case-insensitively) selects text.
std::shared_ptr<Logger> newConfigured(std::string_view level, std::string_view format, int fd, Clock clock = systemNow);

// Makes log() the default logger again.
void resetLog();

}  // namespace mlf::logger
