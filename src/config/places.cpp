#include "config/places.h"

#include <fmt/format.h>

namespace mlf {

std::string Place::text() const {
    if (line <= 0) return file;
    std::string out = file.empty() ? fmt::format("line {}", line) : fmt::format("{}:{}", file, line);
    if (column > 0) out += fmt::format(":{}", column);
    return out;
}

uint32_t ConfigPlaces::intern(const std::string& file) {
    // Places are recorded file by file: the last file is nearly always the one.
    for (size_t i = files_.size(); i-- > 0;) {
        if (files_[i] == file) return static_cast<uint32_t>(i);
    }
    files_.push_back(file);
    return static_cast<uint32_t>(files_.size() - 1);
}

Place ConfigPlaces::expand(const Stored& stored) const {
    return Place{files_[stored.file], stored.line, stored.column};
}

void ConfigPlaces::setMain(const std::string& field, Place place) {
    main_[field] = Stored{intern(place.file), place.line, place.column};
}

void ConfigPlaces::setForwarder(const std::string& name, const std::string& field, Place place) {
    const Stored stored{intern(place.file), place.line, place.column};
    forwarders_[name][field] = stored;
}

// The place of the field or of its nearest recorded parent ("a.b.c", "a.b",
// "a", then ""), if any.
const ConfigPlaces::Stored* ConfigPlaces::lookup(const Fields& fields, std::string_view field) {
    for (;;) {
        if (auto it = fields.find(field); it != fields.end()) return &it->second;
        if (field.empty()) return nullptr;
        const size_t dot = field.rfind('.');
        field = dot == std::string_view::npos ? std::string_view() : field.substr(0, dot);
    }
}

Place ConfigPlaces::main(std::string_view field) const {
    if (const Stored* p = lookup(main_, field)) return expand(*p);
    return Place{mainFile_, 0, 0};
}

Place ConfigPlaces::forwarder(std::string_view name, std::string_view field) const {
    if (auto it = forwarders_.find(name); it != forwarders_.end()) {
        if (const Stored* p = lookup(it->second, field)) return expand(*p);
    }
    return Place{mainFile_, 0, 0};
}

void ConfigPlaces::takeForwarder(const std::string& name, ConfigPlaces& other) {
    auto it = other.forwarders_.find(name);
    if (it == other.forwarders_.end()) return;
    Fields fields = std::move(it->second);
    other.forwarders_.erase(it);
    // The file indices are the other's: translate them into this one's.
    uint32_t from = UINT32_MAX;
    uint32_t to = 0;
    for (auto& [field, stored] : fields) {
        if (stored.file != from) {
            from = stored.file;
            to = intern(other.files_[from]);
        }
        stored.file = to;
    }
    forwarders_[name] = std::move(fields);
}

std::string PlacedError::message() const {
    const std::string where = place_.text();
    return where.empty() ? err_.message() : where + ": " + err_.message();
}

Error placedError(Place place, Error err) {
    if (!place.known()) return err;
    return Error(std::make_shared<PlacedError>(std::move(place), std::move(err)));
}

std::string ProblemList::message() const {
    if (problems_.size() == 1) return problems_.front().message();
    std::string out = fmt::format("{} problems: ", problems_.size());
    for (size_t i = 0; i < problems_.size(); ++i) {
        if (i > 0) out += "; ";
        out += problems_[i].message();
    }
    return out;
}

std::vector<Error> problemsOf(const Error& err) {
    if (const auto* list = dynamic_cast<const ProblemList*>(&err.node())) return list->problems();
    return {err};
}

Error combineProblems(std::vector<Error> problems) {
    std::vector<Error> flat;
    for (const Error& p : problems) {
        for (Error& item : problemsOf(p)) flat.push_back(std::move(item));
    }
    if (flat.size() == 1) return std::move(flat.front());
    return Error(std::make_shared<ProblemList>(std::move(flat)));
}

Error wrapEach(const Error& err, const std::string& context) {
    std::vector<Error> wrapped;
    for (const Error& item : problemsOf(err)) wrapped.push_back(wrap(item, context));
    return combineProblems(std::move(wrapped));
}

std::string ConfigWarning::text() const {
    const std::string where = place.text();
    return where.empty() ? message : where + ": " + message;
}

}  // namespace mlf
