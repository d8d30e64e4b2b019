// SPDX-License-Identifier: MIT
// The devices that should be serial ports but are not: told by the host
// where it installed its facts (Linux), else found through the Win32 calls
// (Windows, and the simulated machine of the tests).
#pragma once

#include "missing_device.h"

#include <vector>

// In natural order of their places on the bus.
MissingSearch findMissingDevices();
