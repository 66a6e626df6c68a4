// The collector document as YAML text, written component by component into
// one buffer as the generator builds them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/generator/document.h"
#include "config/generator/yaml_writer.h"
#include "util/error.h"

namespace mlf {

// The document root's keys in their order: data_dir, api, then the sections
// sources, transforms (left out when it has no entry) and sinks. Each record
// is written with its keys in declaration order, leaving out the keys that
// are omitted when empty; the maps inside records (headers) in natural key
// order. The caller writes the sections' entries in natural key order.
class DocumentWriter {
public:
    // Appends to `out`, after what it holds (the header lines).
    explicit DocumentWriter(std::string& out);

    void begin(const std::string& dataDir, const VectorApiConfig& api);

    // A section: a map from component ids to records.
    void beginSection(std::string_view key);
    void component(std::string_view id, const VectorSource& source);
    void component(std::string_view id, const VectorRemapTransformConfig& transform);
    void component(std::string_view id, const VectorSink& sink);
    void component(std::string_view id, const VectorInternalMetricsSourceConfig& source);
    void component(std::string_view id, const VectorStaticMetricsSourceConfig& source);
    void component(std::string_view id, const VectorPrometheusExporterSinkConfig& sink);
    void component(std::string_view id, const VectorDirectorySecretBackend& backend);
    void endSection();

    // Closes the document: success, or the first text that could not be
    // written (the buffer then holds a part).
    Status finish();

private:
    void text(std::string_view key, const std::string& value);
    void textIfSet(std::string_view key, const std::string& value);
    void integer(std::string_view key, int64_t value);
    void boolean(std::string_view key, bool value);
    void texts(std::string_view key, const std::vector<std::string>& values);
    void headers(const HeaderMap& headers);
    void matches(std::string_view key, const VectorJournalMatches& matches);
    template <typename Record>
    void nested(std::string_view key, const std::optional<Record>& value);

    void record(const VectorApiConfig& r);
    void record(const VectorFileSourceConfig& r);
    void record(const VectorMultilineConfig& r);
    void record(const VectorJournaldSourceConfig& r);
    void record(const VectorSyslogSourceConfig& r);
    void record(const VectorSocketSourceConfig& r);
    void record(const VectorSocketFramingConfig& r);
    void record(const VectorRemapTransformConfig& r);
    void record(const VectorEncodingConfig& r);
    void record(const VectorRequestConfig& r);
    void record(const VectorTlsConfig& r);
    void record(const VectorProxyConfig& r);
    void record(const VectorDirectorySecretBackend& r);
    void secretText(std::string_view key, const VectorSecretText& value);
    void record(const VectorAuthConfig& r);
    void record(const VectorBatchConfig& r);
    void record(const VectorS3BatchConfig& r);
    void record(const VectorBufferConfig& r);
    void record(const VectorHealthcheckConfig& r);
    void record(const VectorHttpSinkConfig& r);
    void record(const VectorS3SinkConfig& r);
    void record(const VectorInternalMetricsSourceConfig& r);
    void record(const VectorStaticMetric& r);
    void record(const VectorStaticMetricsSourceConfig& r);
    void record(const VectorPrometheusExporterSinkConfig& r);

    YamlWriter w_;
};

}  // namespace mlf
