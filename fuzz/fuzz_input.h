// SPDX-License-Identifier: MIT
// A fuzzer's bytes read as a sequence of small decisions. Past the end every
// read answers zero, so any input, the empty one included, decodes to
// something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data(data), size(size) {}

    bool empty() const { return position >= size; }

    uint8_t byte() {
        if (position < size) return data[position++];
        ++pastEnd;
        return 0;
    }

    // How many bytes were wanted beyond the end: 0 for an input read exactly.
    size_t readPastEnd() const { return pastEnd; }

    // 0 to n-1; n of at most 256.
    unsigned below(unsigned n) { return n ? byte() % n : 0; }

    uint32_t dword() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t{byte()} << (8 * i);
        return value;
    }

    // One byte for lengths below 128, two for longer ones, so that texts past
    // the 127, 256 and 261 byte limits stay cheap to reach.
    size_t length(size_t most) {
        size_t n = byte();
        if (n >= 0x80) n = ((n & 0x7f) << 8) | byte();
        return n < most ? n : most;
    }

    // Any bytes, NULs and high bytes included.
    std::string bytes(size_t most) {
        size_t n = length(most);
        const size_t left = position < size ? size - position : 0;
        if (n > left) {
            pastEnd += n - left;
            n = left;
        }
        std::string text(reinterpret_cast<const char *>(data + position), n);
        position += n;
        return text;
    }

    // One of the words the code compares against, or any bytes: names that
    // matter are hard to guess one byte at a time.
    std::string word(std::initializer_list<std::string_view> words, size_t most) {
        unsigned choice = byte();
        if (choice < words.size()) return std::string(words.begin()[choice]);
        return bytes(most);
    }

private:
    const uint8_t *data;
    size_t size;
    size_t position = 0;
    size_t pastEnd = 0;
};
