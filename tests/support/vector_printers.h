// How test failures show the collector's records.
#pragma once

#include <ostream>

#include "vector/components.h"

namespace mlf::vector {

inline void PrintTo(const ComponentMetrics& c, std::ostream* os) {
    *os << "{" << c.eventsProcessed << "," << c.eventsSent << "," << c.bytesSent << "}";
}

}  // namespace mlf::vector
