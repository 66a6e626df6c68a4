// Where each configured value was written, so that a message can point the
// operator at the file, line and column to change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace mlf {

struct Place {
    std::string file;
    int line = 0;    // 1-based; 0 when only the file is known
    int column = 0;  // 1-based; 0 when unknown

    // "file:line:column", "file:line" or "file"; empty when nothing is known.
    std::string text() const;
    bool known() const { return !file.empty() || line > 0; }
};

// The places of the main settings and of every forwarder's fields. A field is
// a dotted path below its record ("log_level", "input.type",
// "output.auth.token"); a forwarder's field "" is its name. Lookups fall back
// to the nearest recorded parent, so a missing value is reported where its
// record is written.
class ConfigPlaces {
    struct Range;

public:
    ConfigPlaces();
    // A copy has tables of its own; a move keeps them shared.
    ConfigPlaces(const ConfigPlaces& other);
    ConfigPlaces& operator=(const ConfigPlaces& other);
    ConfigPlaces(ConfigPlaces&&) = default;
    ConfigPlaces& operator=(ConfigPlaces&&) = default;

    // An empty set of places that shares this one's tables of files and
    // field names, so that taking its forwarders over moves them as they are.
    ConfigPlaces sibling() const;

    // The main file; the fallback of every main setting.
    void setMainFile(std::string file) { mainFile_ = std::move(file); }
    const std::string& mainFile() const { return mainFile_; }

    void setMain(const std::string& field, Place place);
    void setForwarder(const std::string& name, const std::string& field, Place place);

    // Records the places of one forwarder written in one file, field after
    // field, without looking the forwarder or the file up each time. Valid
    // while the forwarder's places stay in this set.
    class Recorder {
    public:
        void set(std::string_view field, int line, int column);

    private:
        friend class ConfigPlaces;
        Recorder(ConfigPlaces& owner, Range& fields, uint32_t file) : owner_(&owner), fields_(&fields), file_(file) {}
        ConfigPlaces* owner_;
        Range* fields_;
        uint32_t file_;
    };
    Recorder recordForwarder(const std::string& name, const std::string& file);

    Place main(std::string_view field) const;
    Place forwarder(std::string_view name, std::string_view field) const;

    // Takes over the places of the named forwarder from `other` (cheaply
    // when `other` is a sibling).
    void takeForwarder(const std::string& name, ConfigPlaces& other);
    // Takes over the places of every forwarder of `other`.
    void takeForwarders(ConfigPlaces& other);

    // Makes room for about this many more places at once (room never
    // written to costs address space, not memory).
    void reserve(size_t places);

private:
    // A place as kept: its file and its field as indices into tables shared
    // by every record, since a configuration has few files and few field
    // names but many fields.
    struct Stored {
        uint32_t field = 0;
        uint32_t file = 0;
        int line = 0;
        int column = 0;
    };
    // A record's places, in the order they were set (a record has few): a
    // run of the shared store that only this set refers to.
    struct Range {
        uint32_t begin = 0;
        uint32_t count = 0;
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    using Index = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;

    // Files and field names are only ever appended to, so that every set of
    // places sharing them agrees on every index. The places of every record
    // lie in one store, each record's in one run of it, so that a record
    // costs no allocation of its own and moves between sets as two numbers.
    struct Tables {
        std::vector<std::string> files;
        std::vector<std::string> fieldNames;
        Index fieldIds;
        std::vector<Stored> store;
    };

    uint32_t intern(const std::string& file);
    uint32_t fieldId(std::string_view field);
    void set(Range& fields, const Stored& stored);
    Range& forwarderFields(const std::string& name);
    Place expand(const Stored& stored) const;
    const Stored* lookup(const Range& fields, std::string_view field) const;

    std::string mainFile_;
    std::shared_ptr<Tables> tables_;
    Range main_;
    std::unordered_map<std::string, Range, TextHash, std::equal_to<>> forwarders_;
};

// A failure at a place of a configuration file: "place: cause" (the cause
// alone when the place is unknown). The cause stays reachable.
class PlacedError final : public ErrorNode {
public:
    PlacedError(Place place, Error err) : place_(std::move(place)), err_(std::move(err)) {}
    std::string message() const override;
    const Error* cause() const override { return &err_; }
    const Place& place() const { return place_; }

private:
    Place place_;
    Error err_;
};

Error placedError(Place place, Error err);

// Several failures found in one pass: "N problems: A; B; ...", or the single
// failure itself. The first is the cause, so a search along the chain finds
// its records.
class ProblemList final : public ErrorNode {
public:
    explicit ProblemList(std::vector<Error> problems) : problems_(std::move(problems)) {}
    std::string message() const override;
    const Error* cause() const override { return &problems_.front(); }
    const std::vector<Error>& problems() const { return problems_; }

private:
    std::vector<Error> problems_;
};

// One error for a non-empty list: the error itself when alone. Lists inside
// the list are merged into it.
Error combineProblems(std::vector<Error> problems);

// The failures an error stands for: the items of a list, else the error.
std::vector<Error> problemsOf(const Error& err);

// Wraps every failure of a list (or the one failure) in the same context, so
// that a list stays flat and each of its items reads on its own.
Error wrapEach(const Error& err, const std::string& context);

// A problem whose message begins with its place: "file:line:column: reason".
// It needs no further context to be found, so wrapUnplaced adds none.
class PlacedProblem final : public ErrorNode {
public:
    PlacedProblem(Place place, std::string reason) : place_(std::move(place)), reason_(std::move(reason)) {}
    std::string message() const override { return place_.text() + ": " + reason_; }
    const Place& place() const { return place_; }

private:
    Place place_;
    std::string reason_;
};

Error placedProblem(Place place, std::string reason);

// Like wrapEach, leaving the problems that name their place as they are.
Error wrapUnplaced(const Error& err, const std::string& context);

// A remark on the configuration that does not stop it from being used, such
// as a key that no record defines.
struct ConfigWarning {
    Place place;
    std::string message;

    // "place: message"
    std::string text() const;
};

}  // namespace mlf
