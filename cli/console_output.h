// SPDX-License-Identifier: MIT
// Standard output on a Windows console. The console shows wide characters in
// any font; bytes it would read in the OEM code page, which garbles names
// that are in the ANSI code page, or UTF-8.
#pragma once

#include <windows.h>

#include "text_output.h"

#include <string>

// Whether the handle is a console (and not a file or a pipe).
bool isConsole(HANDLE handle);

// Takes UTF-8 and writes it to a console as wide characters. A character cut
// between two writes waits for its rest.
class ConsoleOutput final : public TextOutput {
public:
    explicit ConsoleOutput(HANDLE console) : console(console) {}
    ~ConsoleOutput() override { flush(); }

    void write(std::string_view text) override;
    bool flush() override { return writeComplete(); }

private:
    bool writeComplete();  // writes the whole characters held, keeps the rest

    HANDLE console;
    std::string pending;
    bool failed = false;
};
