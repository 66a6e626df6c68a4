/*
 * Parses the Prometheus text exposition format line by line and sums the collector's delivery
 * figures per component. forEachSample splits the text into lines and skips blanks and comments.
 * parseSample then fills one reused Sample through LineReader, whose views point into the line or
 * into the sample's unescaped strings. decodeDelivery maps each known metric name to a Figure and
 * picks the component by its component_id label, or by buffer_id for buffer figures. It adds the
 * counts with saturation, so no total overflows.
 */
#include "vector/metrics_answer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/saturating.h"

namespace mlf::vector {
namespace {

// Only space and tab count as blank inside a line.
bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

// The rest of one line, read from left to right.
class LineReader {
public:
    // Holds a view, so the line must outlive the reader and every view it hands out.
    explicit LineReader(std::string_view line) : rest_(line) {}

    void skipSpaces() {
        while (!rest_.empty() && isSpace(rest_.front())) rest_.remove_prefix(1);
    }
    bool atEnd() const { return rest_.empty(); }
    bool next(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }

    // A metric name ([a-zA-Z_:][a-zA-Z0-9_:]*) or a label name (no colons).
    std::string_view name(bool colons) {
        // With colons set, ':' is taken even as the first character. The name stops at the first
        // character outside the set, so "up{" yields "up" and leaves "{".
        size_t n = 0;
        auto ok = [&](char c, bool first) {
            if (colons && c == ':') return true;
            return first ? isNameStart(c) : isNameChar(c);
        };
        while (n < rest_.size() && ok(rest_[n], n == 0)) ++n;
        std::string_view out = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return out;
    }

    // A quoted label value after its opening quote, with \\, \" and \n
    // unescaped: a view of the text when it has no escapes, else of the
    // string added to `unescaped`.
    Result<std::string_view> quoted(std::deque<std::string>& unescaped) {
        // When a quote comes before any backslash, the value is a plain view of the line itself.
        const size_t end = rest_.find_first_of("\"\\");
        if (end == std::string_view::npos) return fail(Error("a label value has no closing quote"));
        if (rest_[end] == '"') {
            const std::string_view out = rest_.substr(0, end);
            rest_.remove_prefix(end + 1);
            return out;
        }
        // A deque keeps earlier strings in place as new ones are added, so the views already
        // handed out for earlier labels stay valid.
        std::string& out = unescaped.emplace_back(rest_.substr(0, end));
        rest_.remove_prefix(end);
        while (!rest_.empty()) {
            const char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '"') return std::string_view(out);
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash at the very end falls through to the no-closing-quote error.
            if (rest_.empty()) break;
            const char e = rest_.front();
            rest_.remove_prefix(1);
            if (e == '\\' || e == '"') {
                out += e;
            } else if (e == 'n') {
                out += '\n';
            } else {
                return fail(Error("a label value has an unknown escape sequence"));
            }
        }
        return fail(Error("a label value has no closing quote"));
    }

    // Characters up to the next space or the end.
    std::string_view word() {
        size_t n = 0;
        while (n < rest_.size() && !isSpace(rest_[n])) ++n;
        std::string_view out = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return out;
    }

private:
    std::string_view rest_;
};

// A sample value: a decimal or hexadecimal-free floating-point number, "NaN",
// or an infinity with an optional sign.
std::optional<double> parseValue(std::string_view text) {
    // Only these exact spellings are taken as special values, so "nan" or "inf" fail below.
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "+Inf" || text == "Inf") return std::numeric_limits<double>::infinity();
    if (text == "-Inf") return -std::numeric_limits<double>::infinity();
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Rejects an empty value and a second plus, as in "++1".
    if (digits.empty() || digits.starts_with('+')) return std::nullopt;
    // from_chars would also take "nan", "inf" and "infinity" in any case.
    for (char c : digits) {
        // Example: "1.5e3" passes and parses as 1500, while "0x10" fails here.
        if (!isDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Trailing text is refused: "12abc" fails even though from_chars reads 12.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool isTimestamp(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    // At most 19 digits after an optional minus; the value itself is not used.
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (!isDigit(c)) return false;
    }
    return true;
}

Status parseSample(std::string_view line, Sample& sample) {
    LineReader r(line);
    sample.name = r.name(true);
    // The sample is reused across lines, so its labels and their backing strings are cleared
    // before new views are taken.
    sample.labels.clear();
    sample.unescaped.clear();
    if (sample.name.empty()) return fail(Error("a sample does not start with a metric name"));
    r.skipSpaces();
    if (r.next('{')) {
        for (;;) {
            r.skipSpaces();
            if (r.next('}')) break;
            const std::string_view labelName = r.name(false);
            if (labelName.empty()) return fail(Error("a label name is missing or malformed"));
            r.skipSpaces();
            if (!r.next('=')) return fail(Error("a label has no '='"));
            r.skipSpaces();
            if (!r.next('"')) return fail(Error("a label value is not quoted"));
            const std::string_view value = TRY(r.quoted(sample.unescaped));
            // Checked before adding, so a line with exactly MaxSampleLabels labels passes and one
            // more fails.
            if (sample.labels.size() == MaxSampleLabels) {
                return fail(makeError("a sample has more than {} labels", MaxSampleLabels));
            }
            // Which of two would count is not for the reader to guess.
            for (const auto& seen : sample.labels) {
                if (seen.first == labelName) return fail(makeError("a sample has the label {} twice", labelName));
            }
            sample.labels.emplace_back(labelName, value);
            r.skipSpaces();
            if (r.next(',')) continue;
            if (r.next('}')) break;
            return fail(Error("labels are not separated by ','"));
        }
    }
    // Example: the line x{a="1"} 2 123 gives the name x, the label a = 1 and the value 2, and the
    // timestamp is checked but not kept.
    r.skipSpaces();
    const std::string_view valueText = r.word();
    if (valueText.empty()) return fail(Error("a sample has no value"));
    const std::optional<double> value = parseValue(valueText);
    if (!value) return fail(Error("a sample value is not a number"));
    sample.value = *value;
    r.skipSpaces();
    if (!r.atEnd()) {
        if (!isTimestamp(r.word())) return fail(Error("a sample timestamp is not an integer"));
        r.skipSpaces();
        if (!r.atEnd()) return fail(Error("a sample line goes on after its timestamp"));
    }
    return {};
}

// --- delivery figures ----------------------------------------------------

enum class Figure {
    // Each known metric name maps to one of these, which picks the field the count goes to.
    BufferBytes,
    BufferEvents,
    BufferMaxBytes,
    BufferMaxEvents,
    Discarded,
    BufferDiscarded,
    Errors,
    Responses,
    RequestErrors,
};

struct Known {
    std::string_view name;  // without the collector's prefix
    Figure figure;
};

// Names are matched whole after the prefix is removed; a metric that is not listed is ignored.
constexpr Known KnownMetrics[] = {
    {"buffer_size_bytes", Figure::BufferBytes},
    {"buffer_size_events", Figure::BufferEvents},
    {"buffer_max_size_bytes", Figure::BufferMaxBytes},
    {"buffer_max_size_events", Figure::BufferMaxEvents},
    {"component_discarded_events_total", Figure::Discarded},
    {"buffer_discarded_events_total", Figure::BufferDiscarded},
    {"component_errors_total", Figure::Errors},
    {"http_client_responses_total", Figure::Responses},
    {"http_client_errors_total", Figure::RequestErrors},
};

std::optional<Figure> figureOf(std::string_view name) {
    if (!name.starts_with(CollectorMetricPrefix)) return std::nullopt;
    name.remove_prefix(CollectorMetricPrefix.size());
    for (const Known& k : KnownMetrics) {
        if (k.name == name) return k.figure;
    }
    return std::nullopt;
}

// Counts for these figures are filed under the buffer_id label when the sample has one.
bool isBufferFigure(Figure f) {
    return f == Figure::BufferBytes || f == Figure::BufferEvents || f == Figure::BufferMaxBytes ||
           f == Figure::BufferMaxEvents || f == Figure::BufferDiscarded;
}

// A count from a sample value: finite and not negative; fractions are cut
// off, values past the largest count are held at it.
std::optional<int64_t> countOf(double value) {
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    // The largest int64 as a double rounds up to 2^63, so every value from there up is held at the
    // maximum instead of overflowing in the cast.
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    // Truncates toward zero: 2.9 becomes 2.
    return static_cast<int64_t>(value);
}

// An absent gauge starts from 0, so several samples for the same id add up.
void addTo(std::optional<int64_t>& gauge, int64_t n) { gauge = saturatingAdd(gauge.value_or(0), n); }

int64_t& responseClass(Responses& r, std::optional<std::string_view> status) {
    int code = 0;
    // Only a three-character status that parses fully is used: "404" goes to clientError, while a
    // missing label, "99", "-40" or "600" all end in other.
    if (status && status->size() == 3) {
        const auto [end, ec] = std::from_chars(status->data(), status->data() + 3, code);
        if (ec != std::errc() || end != status->data() + 3) code = 0;
    }
    switch (code / 100) {
        case 1: return r.informational;
        case 2: return r.success;
        case 3: return r.redirection;
        case 4: return r.clientError;
        case 5: return r.serverError;
        default: return r.other;
    }
}

}  // namespace

std::optional<std::string_view> Sample::label(std::string_view labelName) const {
    for (const auto& [name, value] : labels) {
        if (name == labelName) return value;
    }
    return std::nullopt;
}

Status forEachSample(std::string_view text, const std::function<Status(const Sample&)>& each) {
    Sample sample;
    size_t lineNumber = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so line numbers in errors match the
        // text.
        ++lineNumber;
        // A line ends at a line feed, with an optional carriage return before it; the last line
        // needs no line feed.
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
        // Leading blanks are removed first, so an indented '#' line is also a comment.
        if (line.empty() || line.front() == '#') continue;
        if (auto parsed = parseSample(line, sample); !parsed) {
            return fail(wrapf(parsed.error(), "line {}", lineNumber));
        }
        // An error from the callback stops the walk and is returned as it is.
        TRY(each(sample));
    }
    return {};
}

Result<DeliveryMetrics> decodeDelivery(std::string_view text) {
    DeliveryMetrics out;
    auto gather = [&](const Sample& s) -> Status {
        const std::optional<Figure> figure = figureOf(s.name);
        // Metrics without the collector's prefix, or not in the table, are passed over.
        if (!figure) return {};
        std::optional<std::string_view> id = s.label("component_id");
        if (isBufferFigure(*figure)) {
            if (auto buffer = s.label("buffer_id")) id = buffer;
        }
        // A sample with neither label belongs to no component and is skipped.
        if (!id) return {};
        auto it = out.components.find(*id);
        if (it == out.components.end()) {
            // The cap applies only when a new id would be added.
            if (out.components.size() == MaxDeliveryComponents) {
                return fail(makeError("more than {} components", MaxDeliveryComponents));
            }
            it = out.components.emplace(std::string(*id), ComponentDelivery{}).first;
        }
        ComponentDelivery& c = it->second;
        const std::optional<int64_t> n = countOf(s.value);
        // A negative, NaN or infinite value still creates the component, but it is only counted as
        // left out.
        if (!n) {
            c.valuesLeftOut = saturatingAdd(c.valuesLeftOut, 1);
            return {};
        }
        // Only the exact text true marks a discard as intentional; a missing label counts as not
        // intentional.
        const bool intentional = s.label("intentional") == "true";
        switch (*figure) {
            case Figure::BufferBytes: addTo(c.bufferBytes, *n); break;
            case Figure::BufferEvents: addTo(c.bufferEvents, *n); break;
            case Figure::BufferMaxBytes: addTo(c.bufferMaxBytes, *n); break;
            case Figure::BufferMaxEvents: addTo(c.bufferMaxEvents, *n); break;
            case Figure::Discarded: {
                int64_t& to = intentional ? c.discardedIntentionally : c.discarded;
                to = saturatingAdd(to, *n);
                break;
            }
            case Figure::BufferDiscarded: {
                int64_t& to = intentional ? c.bufferDiscardedIntentionally : c.bufferDiscarded;
                to = saturatingAdd(to, *n);
                break;
            }
            case Figure::Errors: c.errors = saturatingAdd(c.errors, *n); break;
            case Figure::Responses: {
                // The status label picks the response class that the count goes to.
                int64_t& to = responseClass(c.responses, s.label("status"));
                to = saturatingAdd(to, *n);
                break;
            }
            case Figure::RequestErrors: c.requestErrors = saturatingAdd(c.requestErrors, *n); break;
        }
        return {};
    };
    // A line's error arrives wrapped with its line number and is wrapped again with this message.
    TRY_WRAP(forEachSample(text, gather), "failed to decode the metrics answer");
    return out;
}

}  // namespace mlf::vector
