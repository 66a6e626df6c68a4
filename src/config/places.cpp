/*
 * Records where configuration values were written and builds the errors that point at them.
 * ConfigPlaces interns file names and dotted field names into tables shared through a shared_ptr,
 * and keeps each record's places as one run of a single store: one run for the main settings and
 * one per forwarder, by name. A copy gets tables of its own, while sibling() shares them, so
 * forwarders move between sets as bare ranges. The error helpers flatten lists of problems and add
 * a place or context to each item.
 */
#include "config/places.h"

#include <algorithm>

#include <fmt/format.h>

namespace mlf {

std::string Place::text() const {
    if (line <= 0) return file;
    std::string out = file.empty() ? fmt::format("line {}", line) : fmt::format("{}:{}", file, line);
    if (column > 0) out += fmt::format(":{}", column);
    return out;
}

ConfigPlaces::ConfigPlaces() : tables_(std::make_shared<Tables>()) {}

// The tables are deep-copied, so the copied ranges keep their indices into a store that no other
// set grows.
ConfigPlaces::ConfigPlaces(const ConfigPlaces& other)
    : mainFile_(other.mainFile_),
      tables_(std::make_shared<Tables>(*other.tables_)),
      main_(other.main_),
      forwarders_(other.forwarders_) {}

ConfigPlaces& ConfigPlaces::operator=(const ConfigPlaces& other) {
    // Builds a full copy and move-assigns it, so this set ends up with tables of its own instead
    // of sharing the other's.
    if (this != &other) *this = ConfigPlaces(other);
    return *this;
}

// Only the tables are shared; the main file, the main run and the forwarder runs all start empty.
ConfigPlaces ConfigPlaces::sibling() const {
    ConfigPlaces out;
    out.tables_ = tables_;
    return out;
}

uint32_t ConfigPlaces::intern(const std::string& file) {
    // Places are recorded file by file: the last file is nearly always the one.
    auto& files = tables_->files;
    for (size_t i = files.size(); i-- > 0;) {
        if (files[i] == file) return static_cast<uint32_t>(i);
    }
    files.push_back(file);
    return static_cast<uint32_t>(files.size() - 1);
}

uint32_t ConfigPlaces::fieldId(std::string_view field) {
    Tables& t = *tables_;
    if (auto it = t.fieldIds.find(field); it != t.fieldIds.end()) return it->second;
    const auto id = static_cast<uint32_t>(t.fieldNames.size());
    t.fieldNames.emplace_back(field);
    t.fieldIds.emplace(t.fieldNames.back(), id);
    return id;
}

void ConfigPlaces::set(Range& fields, const Stored& stored) {
    auto& store = tables_->store;
    // A field that is already in the record is overwritten in place, so setting the same field
    // twice keeps one entry, the last.
    for (uint32_t i = fields.begin; i < fields.begin + fields.count; ++i) {
        if (store[i].field == stored.field) {
            store[i] = stored;
            return;
        }
    }
    if (fields.begin + fields.count != store.size()) {
        // Something was stored after this record: its run moves to the end.
        const auto at = static_cast<uint32_t>(store.size());
        // Each element is copied into a temporary before push_back, since growing the store can
        // invalidate the element being read. For example, a run {begin 4, count 2} in a store of
        // size 10 is copied to 10 and 11, begin becomes 10, and the new place lands at 12 with
        // count 3; entries 4 and 5 are left unused.
        for (uint32_t i = 0; i < fields.count; ++i) store.push_back(Stored(store[fields.begin + i]));
        fields.begin = at;
    }
    store.push_back(stored);
    ++fields.count;
}

Place ConfigPlaces::expand(const Stored& stored) const {
    return Place{tables_->files[stored.file], stored.line, stored.column};
}

void ConfigPlaces::setMain(const std::string& field, Place place) {
    set(main_, Stored{fieldId(field), intern(place.file), place.line, place.column});
}

ConfigPlaces::Range& ConfigPlaces::forwarderFields(const std::string& name) {
    auto it = forwarders_.find(std::string_view(name));
    if (it == forwarders_.end()) {
        // A new forwarder starts as an empty run at the end of the store, so its first places are
        // appended without a move as long as nothing else is stored in between.
        const auto end = static_cast<uint32_t>(tables_->store.size());
        it = forwarders_.emplace(name, Range{end, 0}).first;
    }
    return it->second;
}

void ConfigPlaces::setForwarder(const std::string& name, const std::string& field, Place place) {
    recordForwarder(name, place.file).set(field, place.line, place.column);
}

ConfigPlaces::Recorder ConfigPlaces::recordForwarder(const std::string& name, const std::string& file) {
    return Recorder(*this, forwarderFields(name), intern(file));
}

void ConfigPlaces::Recorder::set(std::string_view field, int line, int column) {
    owner_->set(*fields_, Stored{owner_->fieldId(field), file_, line, column});
}

// The place of the field or of its nearest recorded parent ("a.b.c", "a.b",
// "a", then ""), if any.
const ConfigPlaces::Stored* ConfigPlaces::lookup(const Range& fields, std::string_view field) const {
    for (;;) {
        // For "output.auth.token" this tries that field, then "output.auth", "output" and finally
        // "", the forwarder's name; a name that was never interned is skipped without scanning the
        // run.
        if (auto id = tables_->fieldIds.find(field); id != tables_->fieldIds.end()) {
            for (uint32_t i = fields.begin; i < fields.begin + fields.count; ++i) {
                if (tables_->store[i].field == id->second) return &tables_->store[i];
            }
        }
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
    auto it = other.forwarders_.find(std::string_view(name));
    if (it == other.forwarders_.end()) return;
    auto node = other.forwarders_.extract(it);
    // With shared tables, the extracted range is already valid here and moves over unchanged.
    if (other.tables_ != tables_) {
        // The places and their indices are the other's: copy them into this
        // one's store, translated.
        const Range from = node.mapped();
        Range& to = node.mapped();
        to = Range{static_cast<uint32_t>(tables_->store.size()), 0};
        for (uint32_t i = from.begin; i < from.begin + from.count; ++i) {
            Stored stored = other.tables_->store[i];
            // Ids are translated through the names, because the two sets of tables numbered fields
            // and files independently.
            stored.field = fieldId(other.tables_->fieldNames[stored.field]);
            stored.file = intern(other.tables_->files[stored.file]);
            tables_->store.push_back(stored);
            ++to.count;
        }
    }
    auto taken = forwarders_.insert(std::move(node));
    // When this set already had the forwarder, it takes the incoming range, and its old run is
    // left unused in the store.
    if (!taken.inserted) taken.position->second = taken.node.mapped();
}

void ConfigPlaces::reserve(size_t places) {
    auto& store = tables_->store;
    // Growing by at least half keeps many small reservations from copying
    // the store each time.
    if (store.size() + places > store.capacity())
        store.reserve(std::max(store.size() + places, store.capacity() * 3 / 2));
}

void ConfigPlaces::takeForwarders(ConfigPlaces& other) {
    // With nothing here and the same tables, the whole map moves at once; clear() puts the
    // moved-from map in a known empty state.
    if (forwarders_.empty() && other.tables_ == tables_) {
        forwarders_ = std::move(other.forwarders_);
        other.forwarders_.clear();
        return;
    }
    while (!other.forwarders_.empty()) {
        const std::string name = other.forwarders_.begin()->first;
        takeForwarder(name, other);
    }
}

std::string PlacedError::message() const {
    const std::string where = place_.text();
    return where.empty() ? err_.message() : where + ": " + err_.message();
}

Error placedError(Place place, Error err) {
    // An unknown place adds no wrapper, so the message stays the bare cause.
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
    // Only a ProblemList is split; any other error, even one that wraps a list, counts as one
    // failure.
    if (const auto* list = dynamic_cast<const ProblemList*>(&err.node())) return list->problems();
    return {err};
}

Error combineProblems(std::vector<Error> problems) {
    std::vector<Error> flat;
    for (const Error& p : problems) {
        for (Error& item : problemsOf(p)) flat.push_back(std::move(item));
    }
    // The items of nested lists are taken one by one, so a list of lists reads as one list, and a
    // lone failure comes back without a list around it.
    if (flat.size() == 1) return std::move(flat.front());
    return Error(std::make_shared<ProblemList>(std::move(flat)));
}

Error wrapEach(const Error& err, const std::string& context) {
    std::vector<Error> wrapped;
    for (const Error& item : problemsOf(err)) wrapped.push_back(wrap(item, context));
    return combineProblems(std::move(wrapped));
}

Error placedProblem(Place place, std::string reason) {
    return Error(std::make_shared<PlacedProblem>(std::move(place), std::move(reason)));
}

Error wrapUnplaced(const Error& err, const std::string& context) {
    std::vector<Error> wrapped;
    for (const Error& item : problemsOf(err)) {
        // A PlacedProblem already begins with its file, line and column, so it is kept as it is;
        // every other item gets the context.
        const bool placed = dynamic_cast<const PlacedProblem*>(&item.node()) != nullptr;
        wrapped.push_back(placed ? item : wrap(item, context));
    }
    return combineProblems(std::move(wrapped));
}

std::string ConfigWarning::text() const {
    const std::string where = place.text();
    return where.empty() ? message : where + ": " + message;
}

}  // namespace mlf
