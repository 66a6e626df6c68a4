#include "config/places.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

Place at(const std::string& file, int line, int column) { return Place{file, line, column}; }

// Records written in turns (as when a later set of places records while an
// earlier one is still open) keep every field, and a field set again keeps
// its last place.
TEST(ConfigPlacesTest, InterleavedRecordsKeepTheirFields) {
    ConfigPlaces places;
    places.setMainFile("m.conf");
    auto a = places.recordForwarder("a", "f.yaml");
    auto b = places.recordForwarder("b", "f.yaml");
    a.set("", 1, 3);
    b.set("", 5, 3);
    a.set("input", 2, 5);
    b.set("input", 6, 5);
    a.set("input.type", 2, 18);
    places.setForwarder("b", "input.type", at("g.yaml", 7, 11));
    a.set("input", 3, 5);

    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"a", ""}, "f.yaml:1:3"},
        {{"a", "input"}, "f.yaml:3:5"},
        {{"a", "input.type"}, "f.yaml:2:18"},
        {{"a", "input.path"}, "f.yaml:3:5"},         // the nearest parent
        {{"a", "output.auth.token"}, "f.yaml:1:3"},  // the record itself
        {{"b", "input"}, "f.yaml:6:5"},
        {{"b", "input.type"}, "g.yaml:7:11"},
        {{"c", "input"}, "m.conf"},  // an unknown record: the main file
    };
    for (const auto& [query, want] : cases) {
        EXPECT_EQ(places.forwarder(query.first, query.second).text(), want) << query.first << " " << query.second;
    }
}

// Places move between sets whole: from a sibling as they are, from an
// unrelated set translated into the receiver's own tables. A copy is
// independent of its original.
TEST(ConfigPlacesTest, TakingAndCopying) {
    ConfigPlaces places;
    places.setMain("log_level", at("m.conf", 1, 12));

    ConfigPlaces sibling = places.sibling();
    sibling.setForwarder("a", "", at("f.yaml", 2, 3));
    sibling.setForwarder("a", "output.url", at("f.yaml", 3, 10));

    ConfigPlaces unrelated;
    unrelated.setForwarder("z", "input.mode", at("other.yaml", 9, 9));
    unrelated.setForwarder("z", "", at("other.yaml", 8, 3));

    places.takeForwarder("a", sibling);
    places.takeForwarders(unrelated);
    EXPECT_EQ(places.forwarder("a", "output.url").text(), "f.yaml:3:10");
    EXPECT_EQ(places.forwarder("z", "input.mode").text(), "other.yaml:9:9");
    EXPECT_EQ(places.forwarder("z", "input").text(), "other.yaml:8:3");
    EXPECT_EQ(sibling.forwarder("a", "output.url").text(), "");  // taken away
    EXPECT_EQ(unrelated.forwarder("z", "").text(), "");

    ConfigPlaces copy = places;
    copy.setForwarder("a", "output.url", at("f.yaml", 30, 1));
    places.setForwarder("z", "input.mode", at("other.yaml", 90, 1));
    EXPECT_EQ(places.forwarder("a", "output.url").text(), "f.yaml:3:10");
    EXPECT_EQ(copy.forwarder("a", "output.url").text(), "f.yaml:30:1");
    EXPECT_EQ(copy.forwarder("z", "input.mode").text(), "other.yaml:9:9");
    EXPECT_EQ(copy.main("log_level").text(), "m.conf:1:12");
}

}  // namespace
}  // namespace mlf
