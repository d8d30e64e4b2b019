// SPDX-License-Identifier: MIT
// Standard output on a Windows console. The console shows wide characters in
// any font; bytes it would read in the OEM code page, which garbles names
// that are in the ANSI code page, or UTF-8.
#pragma once

#include <windows.h>

#include <streambuf>
#include <string>

// Whether the handle is a console (and not a file or a pipe).
bool isConsole(HANDLE handle);

// A stream buffer that takes UTF-8 and writes it to a console as wide
// characters. A character cut between two writes waits for its rest.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console(console) {}
    ~ConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *text, std::streamsize count) override;
    int sync() override;

private:
    bool writeComplete();  // writes the whole characters held, keeps the rest

    HANDLE console;
    std::string pending;
    bool failed = false;
};
