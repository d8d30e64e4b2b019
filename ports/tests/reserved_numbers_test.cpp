// SPDX-License-Identifier: MIT
// The COM numbers ComDB holds, each told present, absent or stale from
// SERIALCOMM, the devices of the Ports and Modem classes and their status.
#include "ComReservedNumbers.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using win32::InstalledDevice;
using win32::SimulatedMachine;

namespace {

const GUID portsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID modemClass = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// ComDB as Windows writes it: 32 bytes, COM1 the lowest bit of the first.
std::string comDb(std::vector<int> numbers, size_t size = 32) {
    std::string bytes(size, '\0');
    // For COM n the byte is (n - 1) / 8 and the bit (n - 1) % 8: COM9 is bit 0 of byte 1, COM256
    // bit 7 of byte 31, the last of the default 32. Nothing checks the range, so a number must lie
    // between 1 and size * 8.
    for (int n : numbers) bytes[(n - 1) / 8] = static_cast<char>(bytes[(n - 1) / 8] | (1 << ((n - 1) % 8)));
    return bytes;
}

// Adds a value and replaces none, so a machine should get its database once. Passing another type
// stores the same bytes under a type other than REG_BINARY.
void setComDb(SimulatedMachine &m, const std::string &bytes, DWORD type = REG_BINARY) {
    m.registry.key("SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter").values.push_back({"ComDB", bytes, type});
}

// A null portName leaves the device without a hardware key, and a null friendly leaves its
// friendly name unset, so that "Fake device" is the only text it has. The default status is that
// of a started device.
InstalledDevice device(const GUID &setupClass, const char *id, const char *portName, const char *friendly,
                       bool present, DWORD status = DN_DRIVER_LOADED | DN_STARTED) {
    InstalledDevice d;
    d.setupClass = setupClass;
    d.instanceId = id;
    d.description = "Fake device";
    d.status = status;
    if (friendly) d.friendlyName = friendly;
    if (portName) d.deviceKey = win32::portNameKey(portName);
    d.present = present;
    return d;
}

std::vector<std::string> find() {
    const int32_t counted = ComFindReservedNumbers(nullptr, 0);
    // One record more than counted keeps data() non-null even for a count of zero, so the second
    // call cannot look like the counting call, which passes null.
    std::vector<ComReservedNumber> numbers(static_cast<size_t>(counted > 0 ? counted : 0) + 1);
    const int32_t filled = ComFindReservedNumbers(numbers.data(), counted);
    if (counted < 0 || filled < 0) return {"failed"};
    EXPECT_EQ(filled, counted);
    std::vector<std::string> lines;
    // Indexed by nState, so the order here has to follow the numeric values 0, 1 and 2 of the
    // states.
    const char *states[] = {"present", "absent", "stale"};
    for (int32_t i = 0; i < filled; ++i)
        lines.push_back("COM" + std::to_string(numbers[i].nNumber) + " " + states[numbers[i].nState] + " " +
                        numbers[i].szName + "|" + numbers[i].szInstanceId);
    EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
    return lines;
}

TEST(ReservedNumbers, EachNumberSaysWhatHoldsIt) {
    SimulatedMachine m;
    // COM1 is in SERIALCOMM and has a started device, while COM3 has only the started device,
    // which is enough for present. COM27 and COM256 have no device at all. LPT1 belongs to a
    // device of the Ports class but is no number of the database, so it must not appear.
    setComDb(m, comDb({1, 3, 4, 5, 9, 27, 256}));
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial0", "COM1");
    m.devices = {
        device(portsClass, "ACPI\\PNP0501\\1", "COM1", "Communications Port (COM1)", true),
        device(portsClass, "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "COM3", "USB Serial Port (COM3)", true),
        // Unplugged, and plugged in but not started.
        device(portsClass, "USB\\VID_1A86&PID_7523\\5&1C6B1AD0&0&2", "COM4", "USB-SERIAL CH340 (COM4)", false),
        device(portsClass, "USB\\VID_10C4&PID_EA60\\0001", "COM5", nullptr, true, DN_HAS_PROBLEM),
        device(modemClass, "USB\\VID_1546&PID_01A8\\MODEM", "COM9", "u-blox Modem (COM9)", false),
        device(portsClass, "ROOT\\PORTS\\0000", "LPT1", "Printer Port (LPT1)", true),
    };
    // The list is in ascending order of the numbers. COM5 shows its description because it has no
    // friendly name, and a stale number has neither name nor id, which leaves the bare separator.
    EXPECT_EQ(find(), (std::vector<std::string>{
                          "COM1 present Communications Port (COM1)|ACPI\\PNP0501\\1",
                          "COM3 present USB Serial Port (COM3)|FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
                          "COM4 absent USB-SERIAL CH340 (COM4)|USB\\VID_1A86&PID_7523\\5&1C6B1AD0&0&2",
                          "COM5 absent Fake device|USB\\VID_10C4&PID_EA60\\0001",
                          "COM9 absent u-blox Modem (COM9)|USB\\VID_1546&PID_01A8\\MODEM",
                          "COM27 stale |",
                          "COM256 stale |",
                      }));
}

// Wine's status writes nothing: SERIALCOMM alone tells a port that runs.
TEST(ReservedNumbers, AStatusThatDoesNotAnswerLeavesItToSerialComm) {
    SimulatedMachine m;
    setComDb(m, comDb({1, 11}));
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial0", "COM1");
    m.devices = {device(portsClass, "ACPI\\PNP0501\\1", "COM1", "Communications Port (COM1)", true),
                           device(portsClass, "USB\\VID_FAKE&PID_0001\\1", "COM11", "Fake (COM11)", true)};
    // Both devices keep the started status that device() gives them, but it never reaches the
    // caller. What then differs is SERIALCOMM, which names COM1 and not COM11.
    for (InstalledDevice &d : m.devices) d.statusUnwritten = true;
    EXPECT_EQ(find(), (std::vector<std::string>{"COM1 present Communications Port (COM1)|ACPI\\PNP0501\\1",
                                                "COM11 absent Fake (COM11)|USB\\VID_FAKE&PID_0001\\1"}));
}

TEST(ReservedNumbers, LongNamesAndIdsAreCutToTheirFields) {
    SimulatedMachine m;
    setComDb(m, comDb({6}));
    const std::string name(250, 'n'), id = "USB\\VID_0403&PID_6001\\" + std::string(230, 'I');
    m.devices = {device(portsClass, id.c_str(), "COM6", name.c_str(), false)};
    std::vector<ComReservedNumber> numbers(1);
    ASSERT_EQ(ComFindReservedNumbers(numbers.data(), 1), 1);
    // Of the 250 characters the first 127 remain, followed by the terminator.
    EXPECT_EQ(std::string(numbers[0].szName), name.substr(0, 127));
    EXPECT_EQ(std::string(numbers[0].szInstanceId), id.substr(0, 255));
}

TEST(ReservedNumbers, NoDatabaseHoldsNoNumber) {
    // Three steps on one machine: no key, a key without the value, then 32 zero bytes. Each has to
    // give an empty list, which find() keeps apart from "failed".
    SimulatedMachine m;
    EXPECT_EQ(find(), std::vector<std::string>{});
    m.registry.key("SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter");
    EXPECT_EQ(find(), std::vector<std::string>{});
    setComDb(m, comDb({}));
    EXPECT_EQ(find(), std::vector<std::string>{});
}

TEST(ReservedNumbers, ALongerDatabaseIsReadToCom256) {
    SimulatedMachine m;
    std::string bytes = comDb({2, 256}, 40);
    // Byte 35 would hold COM281 to COM288, since 35 * 8 + 1 is 281. None of them may be listed,
    // while COM256, the last bit of byte 31, still is.
    bytes[35] = '\xff';  // past COM256
    setComDb(m, bytes);
    EXPECT_EQ(find(), (std::vector<std::string>{"COM2 stale |", "COM256 stale |"}));
}

TEST(ReservedNumbers, ADatabaseThatCannotBeReadIsNoAnswer) {
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        // A new machine for each round, so that one round's failure does not carry over into the
        // next.
        SimulatedMachine m;
        if (failing == 0) {
            setComDb(m, comDb({3}), REG_SZ);  // not what Windows writes
        } else if (failing == 1) {
            setComDb(m, comDb({3}));
            m.registry.key("SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter").failsToOpen = true;
        } else {
            setComDb(m, comDb({3}));
            // Picks the failing call by name instead of by a fixed position. It counts on the call
            // being already in m.calls when the hook runs, so that the size is its own number,
            // counted from 1. Being set again at each such call, it fails both the counting and
            // the filling.
            m.onCall = [&m](std::string_view call) {
                if (call == "SetupDiGetClassDevsA") m.failCall = static_cast<int>(m.calls.size());
            };
        }
        EXPECT_EQ(find(), std::vector<std::string>{"failed"});
    }
}

// A call failing anywhere never makes a held number look stale.
TEST(ReservedNumbers, NoFailingCallMakesAHeldNumberStale) {
    SimulatedMachine m;
    setComDb(m, comDb({4}));
    m.devices = {device(portsClass, "USB\\VID_1A86&PID_7523\\1", "COM4", "CH340 (COM4)", false)};
    // A run without failures, made only to learn how many calls one find() takes; the loop then
    // fails each of them in turn.
    find();
    const int calls = static_cast<int>(m.calls.size());
    for (int call = 1; call <= calls; ++call) {
        SCOPED_TRACE(call);
        // Clearing the record restarts the numbering, so failCall counts from the first call of
        // this round's find() and not from earlier rounds.
        m.calls.clear();
        m.failCall = call;
        std::vector<std::string> lines = find();
        // Only the start of the line is compared, because a failed call may cost the device's name
        // or id but not its state. The test for empty comes first, as lines[0] needs an element.
        EXPECT_TRUE(lines.empty() || lines[0] == "failed" || lines[0].starts_with("COM4 absent"))
            << testing::PrintToString(lines);
    }
}

}  // namespace
