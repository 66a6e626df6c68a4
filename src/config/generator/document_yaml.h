// The collector document as YAML text.
#pragma once

#include <string>

#include "config/generator/document.h"
#include "config/generator/yaml_writer.h"

namespace mlf {

// The YAML text of the document (without the header lines). Fails when a
// text cannot be written.
Result<std::string> renderVectorConfig(const VectorConfig& config);

// The node that one sink is written as.
YamlNode sinkNode(const VectorSink& sink);

}  // namespace mlf
