// A record's keys, each with the function that reads its value: the one list
// from which decoding, unknown-key warnings and suggestions all come.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace mlf {

template <typename Reader>
struct KeyReader {
    std::string_view key;
    Reader read = nullptr;
};

// True when every key of the table has a reader, none is empty and none is
// listed twice. The decoder's tables are checked with static_assert, so a
// key listed without its reader does not compile.
template <typename Reader, size_t N>
constexpr bool everyKeyRead(const KeyReader<Reader> (&table)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (table[i].read == nullptr || table[i].key.empty()) return false;
        for (size_t j = 0; j < i; ++j) {
            if (table[j].key == table[i].key) return false;
        }
    }
    return true;
}

// The keys of a table, in its order.
template <typename Reader, size_t N>
constexpr std::array<std::string_view, N> keysOfTable(const KeyReader<Reader> (&table)[N]) {
    std::array<std::string_view, N> keys{};
    for (size_t i = 0; i < N; ++i) keys[i] = table[i].key;
    return keys;
}

}  // namespace mlf
