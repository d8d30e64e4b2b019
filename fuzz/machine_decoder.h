// SPDX-License-Identifier: MIT
// Turns fuzzer bytes into a simulated Windows machine: a version, a registry
// tree, COM-port interfaces and device files, with names and values of any
// length and content, and an injected failure of one call.
#pragma once

#include "fuzz_input.h"

#include <simulated_machine.h>

// Everything except the setup library: it stays present with all its entries,
// since its binding outlives the input.
void decodeMachine(FuzzInput &in, win32::SimulatedMachine &machine);

// What changes between the counting and the filling call: ports that come or go.
void decodeChange(FuzzInput &in, win32::SimulatedMachine &machine);
