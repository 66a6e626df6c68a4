// The natural order of map keys in the generated collector document: digit
// runs compare by value, letters by code point (so all upper-case ASCII
// letters come before all lower-case ones).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace mlf {

// True when key a comes before key b. Keys are compared as sequences of
// Unicode characters (invalid UTF-8 bytes count as non-letters):
//  1. walk both keys while their characters are equal, remembering whether
//     the last equal character was a decimal digit;
//  2. when one key ends first, the shorter key comes first;
//  3. at the first difference two letters compare by code point;
//  4. when exactly one of them is a letter, the letter comes first after a
//     digit and last otherwise;
//  5. otherwise the digit runs starting there compare by value (no digits
//     is 0; when either differing character is '0' and the equal part ends
//     in a digit run holding a non-zero digit, both values get a leading 1),
//     then the shorter run first, then the smaller code point.
// Digits are the ASCII digits. Letters are the ASCII letters plus an
// approximation for other scripts: the letters of Latin-1 and the Latin
// extensions, Greek, Cyrillic, Armenian, Hebrew, Arabic, kana, CJK
// ideographs, Hangul syllables and full-width Latin; every other character
// counts as a non-letter.
bool naturalLess(std::string_view a, std::string_view b);

// Whether the character counts as a letter for naturalLess.
bool isNaturalOrderLetter(char32_t cp);

// Sorts keys in natural order. Keys that are neither before nor after each
// other (they differ only in invalid bytes) keep their order. A stable merge
// sort: its result is fixed for a given input order, and it stays within the
// keys whatever the comparison answers.
void sortNatural(std::vector<std::string>& keys);

// The entries of a map whose keys are texts, in natural key order. The
// entries are taken in the map's own order, which a stable sort keeps for
// keys that are neither before nor after each other.
template <typename Map>
std::vector<const typename Map::value_type*> naturalEntries(const Map& map) {
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return naturalLess(a->first, b->first); });
    return entries;
}

}  // namespace mlf
