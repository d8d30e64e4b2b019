// SPDX-License-Identifier: MIT
// Which processes hold serial ports open, read from the system's handle table
// without opening a port: Windows XP and later.
#pragma once

#include <cstddef>
#include <cstdint>

// A port to look for: its name (COM3) and the path it was found by, which
// may be a device interface's. The texts are ANSI code page text.
struct ComPortToFind {
    const char *szPortName;    // may be empty
    const char *szDevicePath;  // may be empty
    int32_t bNamed;            // out: 1 when the system names the port's device, so that a holder shows
};

// One process that holds a port open.
struct ComPortHolder {
    int32_t nPort;         // the index of the port among those looked for
    uint32_t nProcessId;
    char szProgram[128];   // ANSI: the name the process list gives it, "putty.exe"; empty when unknown
};

static_assert(sizeof(ComPortHolder) == 136, "two 32-bit numbers and a 128-byte text");

// What a search found beside the holders it stored.
struct ComHolderSearch {
    int32_t bTableRead;        // 1 when the handle table was read; else nothing below tells anything
    int32_t nUnseenProcesses;  // processes whose files this account may not look at, or whose names did not come in time
    int32_t nHolders;          // holders found, stored or not
};

// Looks for the holders of portCount ports and stores at most capacity of
// them, in order of their ports and then of their process ids, each process
// once a port; answers how many it stored. A handle's name is asked for on a
// thread of its own, and one that does not come within nameTimeLimitMs
// counts its process as unseen. The handles of this process are not looked
// at. Every failure of the system shows in search: a table that cannot be
// read (ntdll without the calls, the table refused) leaves bTableRead 0.
int32_t ComFindPortHolders(ComPortToFind *ports, int32_t portCount, ComPortHolder *holders, int32_t capacity,
                           uint32_t nameTimeLimitMs, ComHolderSearch *search);
