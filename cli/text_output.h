// SPDX-License-Identifier: MIT
// Where the command's text goes: a C stream (standard output or error), a
// Windows console, or a string in tests. Not an iostream: setting one up (its
// locale) costs the process more than a scan of a machine with few ports.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class TextOutput {
public:
    virtual ~TextOutput() = default;
    // Takes the text on; a failure to pass it on shows at the next flush.
    virtual void write(std::string_view text) = 0;
    // Passes on all that was written; false when any of it, now or before,
    // did not get through.
    virtual bool flush() = 0;

    TextOutput &operator<<(std::string_view text) {
        write(text);
        return *this;
    }
    TextOutput &operator<<(char c) {
        write(std::string_view(&c, 1));
        return *this;
    }
};

// A C stream, as it stands: stdout keeps its own buffering.
class StreamOutput final : public TextOutput {
public:
    explicit StreamOutput(std::FILE *stream) : stream(stream) {}
    void write(std::string_view text) override;
    bool flush() override;

private:
    std::FILE *stream;
};

// The text kept in memory.
class StringOutput final : public TextOutput {
public:
    void write(std::string_view more) override { text += more; }
    bool flush() override { return true; }

    std::string text;
};
