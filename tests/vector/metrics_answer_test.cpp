// The metrics endpoint's answer: the text format's samples, its malformed
// lines, and the delivery figures gathered from Vector's metric names.
#include "vector/metrics_answer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mlf::vector {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Keeps each sample as owned strings, so the cases can compare names and labels with EXPECT_EQ
// after the walk has ended.
struct Seen {
    std::string name;
    Labels labels;
    double value;
};

// Collects every sample that forEachSample reports, in order. The callback returns success each
// time so the walk continues, and a parse error in the text becomes the error of the result.
Result<std::vector<Seen>> samplesOf(std::string_view text) {
    std::vector<Seen> out;
    auto status = forEachSample(text, [&](const Sample& s) -> Status {
        Seen seen{std::string(s.name), {}, s.value};
        for (const auto& [k, v] : s.labels) seen.labels.emplace_back(std::string(k), std::string(v));
        out.push_back(std::move(seen));
        return {};
    });
    // A failed walk drops whatever samples were gathered before the error.
    if (!status) return fail(status.error());
    return out;
}

const double Inf = std::numeric_limits<double>::infinity();

// These are lines in the Prometheus text format. Comments and blank lines are skipped, a missing
// final newline and CRLF are both accepted, labels keep their order, a trailing comma and spaces
// around = and , are allowed, and the optional timestamp is dropped. For example, "z{} -7 -5"
// gives the value -7, while "4.5e3 1700000000000" gives the value 4500.
TEST(MetricsText, Samples) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Seen> want;
    };
    const Case cases[] = {
        {"plain", "up 1\n", {{"up", {}, 1}}},
        {"no final newline", "up 2", {{"up", {}, 2}}},
        {"comments and empty lines",
         "# HELP vector_x Some help with \\\\ and \\n.\n# TYPE vector_x counter\n\n  \n# anything\nvector_x 3\n",
         {{"vector_x", {}, 3}}},
        {"labels, timestamp, CRLF and spaces",
         "a:b_c{x=\"1\", y = \"two\" ,} 4.5e3 1700000000000\r\n\tz{} -7 -5\n",
         {{"a:b_c", {{"x", "1"}, {"y", "two"}}, 4500}, {"z", {}, -7}}},
        {"escapes in label values",
         R"(m{v="a\"b\\c\nd",w="{},= #"} 1)",
         {{"m", {{"v", "a\"b\\c\nd"}, {"w", "{},= #"}}, 1}}},
        {"special values",
         "a NaN\nb +Inf\nc -Inf\nd Inf\ne +3\n",
         {{"a", {}, std::numeric_limits<double>::quiet_NaN()},
          {"b", {}, Inf},
          {"c", {}, -Inf},
          {"d", {}, Inf},
          {"e", {}, 3}}},
        {"a histogram's lines",
         "h_bucket{le=\"+Inf\"} 5\nh_sum 2.5\nh_count 5\n",
         {{"h_bucket", {{"le", "+Inf"}}, 5}, {"h_sum", {}, 2.5}, {"h_count", {}, 5}}},
        {"nothing", "", {}},
    };
    // Each case compares the name, labels and value of every sample, in order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = samplesOf(c.text);
        ASSERT_TRUE(got) << got.error().message();
        // The ASSERT on the count ends the case before the index loop could read past the end of
        // the shorter vector.
        ASSERT_EQ(got->size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ((*got)[i].name, c.want[i].name);
            EXPECT_EQ((*got)[i].labels, c.want[i].labels);
            // NaN never equals itself, so a NaN expectation is checked with isnan rather than
            // EXPECT_EQ.
            if (std::isnan(c.want[i].value)) {
                EXPECT_TRUE(std::isnan((*got)[i].value));
            } else {
                EXPECT_EQ((*got)[i].value, c.want[i].value);
            }
        }
    }
}

// Each malformed line yields one error that gives the line number, counted from 1, and what is
// wrong. Only the exact words NaN, Inf, +Inf and -Inf are accepted as special values, so nan,
// infinity and 0x10 are refused. A label name may not contain ':', although a metric name may.
TEST(MetricsText, MalformedLines) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Builds one sample with MaxSampleLabels + 1 labels, l0 and upward, each with an empty value,
    // which is one label over the limit; since the expected error names 64, that is 65 labels.
    const std::string many = [] {
        std::string s = "m{";
        for (size_t i = 0; i <= MaxSampleLabels; ++i) s += "l" + std::to_string(i) + "=\"\",";
        return s + "} 1";
    }();
    const Case cases[] = {
        {"ok 1\n{a=\"b\"} 1\n", "line 2: a sample does not start with a metric name"},
        {"9lives 1", "line 1: a sample does not start with a metric name"},
        {"m", "line 1: a sample has no value"},
        {"m{a=\"b\"}", "line 1: a sample has no value"},
        {"m one", "line 1: a sample value is not a number"},
        {"m nan", "line 1: a sample value is not a number"},
        {"m infinity", "line 1: a sample value is not a number"},
        {"m 0x10", "line 1: a sample value is not a number"},
        {"m ++1", "line 1: a sample value is not a number"},
        {"m 1 12.5", "line 1: a sample timestamp is not an integer"},
        {"m 1 2 3", "line 1: a sample line goes on after its timestamp"},
        {"m{a=\"b} 1", "line 1: a label value has no closing quote"},
        {"m{a=\"b\\", "line 1: a label value has no closing quote"},
        {"m{a=\"\\t\"} 1", "line 1: a label value has an unknown escape sequence"},
        {"m{a=b} 1", "line 1: a label value is not quoted"},
        {"m{a} 1", "line 1: a label has no '='"},
        {"m{=\"b\"} 1", "line 1: a label name is missing or malformed"},
        {"m{a:b=\"c\"} 1", "line 1: a label has no '='"},
        {"m{a=\"b\" c=\"d\"} 1", "line 1: labels are not separated by ','"},
        {"m{component_id=\"a\",x=\"\",component_id=\"b\"} 1", "line 1: a sample has the label component_id twice"},
        {"m{a=\"b\"", "line 1: labels are not separated by ','"},
        {"m\x1b[2J 1", "line 1: a sample value is not a number"},
        {many, "line 1: a sample has more than 64 labels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = samplesOf(c.text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.message);
    }
}

// A failure returned by the callback ends the walk at once and is passed back unchanged. b is the
// second sample, so c is never seen.
TEST(MetricsText, AFailureOfTheCallerStopsTheWalk) {
    int seen = 0;
    auto status = forEachSample("a 1\nb 2\nc 3\n", [&](const Sample& s) -> Status {
        ++seen;
        if (s.name == "b") return fail(Error("enough"));
        return {};
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "enough");
    EXPECT_EQ(seen, 2);
}

// The labels Vector gives a sink's metrics.
std::string sink(const std::string& id, const std::string& more = "") {
    // The label set is closed after any extra labels, so the more argument must begin with a
    // comma, as in ",status=\"200\"".
    return "{component_id=\"" + id + "\",component_kind=\"sink\",component_type=\"http\",host=\"h\"" + more + "}";
}
// Buffer metrics carry both buffer_id and component_id, set to the same id, and have no host
// label.
std::string buffer(const std::string& id, const std::string& more = "") {
    return "{buffer_id=\"" + id + "\",component_id=\"" + id + "\",component_kind=\"sink\",component_type=\"http\"" +
           more + "}";
}

// decodeDelivery gathers Vector's sink figures for each component id: the buffer gauges, discards
// split by the intentional label, errors, HTTP responses by status and HTTP client errors.
TEST(DeliveryFigures, FromVectorsMetrics) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, ComponentDelivery> want;
    };
    // Builds an expected ComponentDelivery in which the lambda sets only the fields a case cares
    // about; every other field keeps its default value.
    const auto with = [](auto set) {
        ComponentDelivery d;
        set(d);
        return d;
    };
    // In the saturation case 1e30 is already above the int64 range, and adding 9223372036854775807
    // must still leave the sum at that maximum. In the skipping case only exact vector_ names
    // count, so other names and samples with neither component_id nor buffer_id add nothing.
    const Case cases[] = {
        {"buffer gauges",
         "vector_buffer_size_bytes" + buffer("s") + " 960\nvector_buffer_max_size_bytes" + buffer("s") +
             " 1000\nvector_buffer_size_events" + buffer("s") + " 12\nvector_buffer_max_size_events" + buffer("s") +
             " 500\n",
         {{"s", with([](ComponentDelivery& d) {
               // One sample for each gauge, each taken as it stands.
               d.bufferBytes = 960;
               d.bufferMaxBytes = 1000;
               d.bufferEvents = 12;
               d.bufferMaxEvents = 500;
           })}}},
        {"buffer stages add up; the buffer's id wins over the component's",
         "vector_buffer_size_bytes{buffer_id=\"b\",component_id=\"other\",stage=\"0\"} 10\n"
         "vector_buffer_size_bytes{buffer_id=\"b\",stage=\"1\"} 5\n",
         {{"b", with([](ComponentDelivery& d) { d.bufferBytes = 15; })}}},
        {"discards apart by intent",
         "vector_component_discarded_events_total" + sink("s", ",intentional=\"false\"") +
             " 4\nvector_component_discarded_events_total" + sink("s", ",intentional=\"true\"") +
             " 2\nvector_component_discarded_events_total" + sink("s") + " 1\nvector_buffer_discarded_events_total" +
             buffer("s", ",intentional=\"true\"") + " 7\nvector_buffer_discarded_events_total" +
             buffer("s", ",intentional=\"false\"") + " 3\n",
         {{"s", with([](ComponentDelivery& d) {
               // A discard marked intentional="false" and one with no intentional label both count
               // as unintentional, giving 4 + 1 = 5. The buffer's true and false samples go to
               // their own fields, 7 and 3.
               d.discarded = 5;
               d.discardedIntentionally = 2;
               d.bufferDiscarded = 3;
               d.bufferDiscardedIntentionally = 7;
           })}}},
        {"errors and requests by outcome",
         "vector_component_errors_total" + sink("s", ",error_type=\"request_failed\",stage=\"sending\"") +
             " 3\nvector_component_errors_total" + sink("s", ",error_type=\"encoder_failed\"") +
             " 1\nvector_http_client_responses_total" + sink("s", ",status=\"200\"") +
             " 10\nvector_http_client_responses_total" + sink("s", ",status=\"204\"") +
             " 1\nvector_http_client_responses_total" + sink("s", ",status=\"503\"") +
             " 4\nvector_http_client_responses_total" + sink("s", ",status=\"429\"") +
             " 2\nvector_http_client_responses_total" + sink("s", ",status=\"101\"") +
             " 1\nvector_http_client_responses_total" + sink("s", ",status=\"301\"") +
             " 1\nvector_http_client_responses_total" + sink("s", ",status=\"999\"") +
             " 1\nvector_http_client_responses_total" + sink("s", ",status=\"2xx\"") +
             " 1\nvector_http_client_responses_total" + sink("s") + " 1\nvector_http_client_errors_total" +
             sink("s", ",error_kind=\"timed out\"") + " 6\n",
         {{"s", with([](ComponentDelivery& d) {
               // The errors add up across error types, 3 + 1 = 4. The six response counts sum to
               // 22, which is every response sample: 200 and 204 make the 11, 503's 4 and 429's 2
               // stand alone, and 999, 2xx and the sample without a status together make the 3.
               d.errors = 4;
               d.responses = {1, 11, 1, 2, 4, 3};
               d.requestErrors = 6;
           })}}},
        {"values that are not counts are left out",
         "vector_component_errors_total" + sink("s", ",a=\"1\"") + " NaN\nvector_component_errors_total" +
             sink("s", ",a=\"2\"") + " +Inf\nvector_component_errors_total" + sink("s", ",a=\"3\"") +
             " -4\nvector_component_errors_total" + sink("s", ",a=\"4\"") + " 2.9\nvector_buffer_size_bytes" +
             buffer("s") + " -Inf\n",
         {{"s", with([](ComponentDelivery& d) {
               // NaN, +Inf, -4 and the buffer's -Inf are left out and counted in valuesLeftOut,
               // which gives 4, while 2.9 is kept and counted as 2.
               d.errors = 2;
               d.valuesLeftOut = 4;
           })}}},
        {"huge values saturate",
         "vector_component_errors_total" + sink("s", ",a=\"1\"") + " 1e30\nvector_component_errors_total" +
             sink("s", ",a=\"2\"") + " 9223372036854775807\n",
         {{"s", with([max](ComponentDelivery& d) { d.errors = max; })}}},
        {"other metrics, other prefixes and samples without an id are skipped",
         "vector_component_sent_events_total" + sink("s") + " 9\nbuffer_size_bytes" + buffer("s") +
             " 9\nvector_buffer_byte_size" + buffer("s") + " 9\nvector_buffer_events" + buffer("s") +
             " 9\nvector_component_errors_total{component_kind=\"sink\"} 9\n"
             "morvane_build_info{version=\"1\"} 1\n",
         {}},
        {"a component id with escapes",
         "vector_component_errors_total{component_id=\"a\\\"b\\nc\"} 1\n",
         {{"a\"b\nc", with([](ComponentDelivery& d) { d.errors = 1; })}}},
    };
    // Only the ids a case expects are looked up, so the size check is what catches an extra
    // component, such as one that a skipped sample might create.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decodeDelivery(c.text);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->components.size(), c.want.size());
        for (const auto& [id, want] : c.want) {
            auto it = got->components.find(id);
            ASSERT_NE(it, got->components.end()) << id;
            EXPECT_EQ(it->second, want) << id;
        }
    }
}

// A parse error on any line fails the whole answer, with that line's error after a fixed prefix.
// One id more than MaxDeliveryComponents, which by the expected text is 10001 ids, is also
// refused.
TEST(DeliveryFigures, Failures) {
    auto malformed = decodeDelivery("vector_component_errors_total" + sink("s") + " 1\nvector_x{a=\"\n");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().message(),
              "failed to decode the metrics answer: line 2: a label value has no closing quote");

    std::string many;
    for (size_t i = 0; i <= MaxDeliveryComponents; ++i) {
        many += "vector_component_errors_total{component_id=\"c" + std::to_string(i) + "\"} 1\n";
    }
    auto tooMany = decodeDelivery(many);
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().message(), "failed to decode the metrics answer: more than 10000 components");
}

}  // namespace
}  // namespace mlf::vector
