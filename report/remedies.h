// SPDX-License-Identifier: MIT
// What a person does about what vestrel found, one line each: a device with
// no port, a port ModemManager holds, a COM number reserved. Written from the
// reason and the facts the system's search handed over; vestrel itself
// changes nothing.
#pragma once

#include "ComIdentity.h"
#include "missing_device.h"
#include "reserved_number.h"

#include <string>

// The commands of the device's own system, as one line of valid UTF-8;
// nothing where no fact tells what to do.
std::string missingDeviceRemedy(const MissingDevice &device);

// How to have ModemManager leave the device alone; identity may be nothing.
std::string modemManagerRemedy(const ComIdentity *identity);

// For a number that is absent or stale; a present one needs none.
std::string reservedNumberRemedy(const ReservedNumber &number);
