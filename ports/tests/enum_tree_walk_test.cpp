// SPDX-License-Identifier: MIT
// Windows 95, 98 and Me: serial port instances under HKLM\Enum.
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

using win32::SimulatedMachine;

namespace {

// Builds the Enum tree of a simulated Windows 98 registry and checks which serial ports a scan
// reads out of it. A path below Enum has three levels, bus, device identifier and instance, and
// the port name and friendly name are values of the instance key. The tests cover which
// identifiers are accepted, how instances naming one port merge, keys that are too long or do not
// open, the length of values and a full buffer. The fixture sets the version when it is
// constructed, so a test adds its keys and then scans.
class EnumTreeWalk : public testing::Test {
protected:
    // The version decides which strategy a scan uses, so it has to be in place before the first
    // scan of a test.
    EnumTreeWalk() { m.version = win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS}; }

    // Returns the key itself, so a test can chain the values onto it. The path is bus, identifier
    // and instance, without the leading Enum.
    win32::RegistryKey &instance(const std::string &path) { return m.registry.key("Enum\\" + path); }

    SimulatedMachine m;
};

TEST_F(EnumTreeWalk, SerialIdentifiersOnAnyBusAndEveryDeviceOfTheUsbPortBus) {
    instance("BIOS\\*PNP0501\\0D").setText("PORTNAME", "COM1").setText("FRIENDLYNAME", "Communications Port (COM1)");
    instance("ISAPNP\\*PNP0500\\00").setText("PORTNAME", "COM2");
    instance("BIOS\\*PNP0400\\00").setText("PORTNAME", "LPT1");  // a printer port
    // A COM name alone is not enough: MODEM is no serial identifier and ROOT is not the USB port
    // bus.
    instance("ROOT\\MODEM\\0000").setText("PORTNAME", "COM7");
    instance("ROOT\\*pnp0501\\0000").setText("PORTNAME", "COM8");  // identifiers compare case-sensitively
    instance("USBPORTS\\FAKE_VID_0000\\0000").setText("PORTNAME", "COM5").setText("FRIENDLYNAME", "USB Serial");
    // The bus decides before the identifier does: this one is flagged as USB although *PNP0501 on
    // another bus is an ordinary port.
    instance("USBPORTS\\*PNP0501\\0001").setText("PORTNAME", "COM6");

    Scan s = scan();

    EXPECT_EQ(s.counted, 4);
    ASSERT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM2", "COM5", "COM6"}));
    const int32_t usb[] = {0, 0, 1, 1};
    // COM2 and COM6 have no FRIENDLYNAME value, so their port name stands in for it.
    const char *friendly[] = {"Communications Port (COM1)", "COM2", "USB Serial", "COM6"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(s.records[i].szDevicePath), "\\\\.\\" + portNames(s)[i]);
        EXPECT_EQ(s.records[i].bUsbDevice, usb[i]);
        EXPECT_STREQ(s.records[i].szFriendlyName, friendly[i]);
        EXPECT_STREQ(s.records[i].szDescription, "");
    }
    expectNothingOpen();
}

TEST_F(EnumTreeWalk, ABusSpelledOtherwiseIsNotTheUsbPortBus) {
    instance("UsbPorts\\*PNP0501\\0000").setText("PORTNAME", "COM3");
    // Dropped: under this spelling the bus does not accept every device, and FAKE_VID_0000 is no
    // serial identifier. The neighbours with *PNP identifiers are listed, but as ordinary ports
    // without the USB flag.
    instance("UsbPorts\\FAKE_VID_0000\\0000").setText("PORTNAME", "COM4");
    instance("usbports\\*PNP0500\\0000").setText("PORTNAME", "COM9");  // the same key: names ignore case

    Scan s = scan();

    ASSERT_EQ(portNames(s), (std::vector<std::string>{"COM3", "COM9"}));
    EXPECT_EQ(s.records[0].bUsbDevice, 0);
    EXPECT_EQ(s.records[1].bUsbDevice, 0);
}

TEST_F(EnumTreeWalk, InstancesNamingOnePortMergeIntoTheFirstPlaceWithTheLastContents) {
    instance("BIOS\\*PNP0501\\00").setText("PORTNAME", "COM1").setText("FRIENDLYNAME", "First");
    instance("BIOS\\*PNP0501\\01").setText("PORTNAME", "COM2");
    instance("USBPORTS\\FAKE_VID_0000\\00").setText("PORTNAME", "COM1").setText("FRIENDLYNAME", "Last");

    Scan s = scan();

    EXPECT_EQ(s.counted, 3);  // the count is of instances
    ASSERT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_STREQ(s.records[0].szFriendlyName, "Last");
    // The USB flag comes from the last instance as well, while COM1 keeps its place ahead of COM2.
    EXPECT_EQ(s.records[0].bUsbDevice, 1);
    EXPECT_STREQ(s.records[0].szDevicePath, "\\\\.\\COM1");
}

TEST_F(EnumTreeWalk, PortNamesMergeOnlyWhenSpelledAlike) {
    instance("BIOS\\*PNP0501\\00").setText("PORTNAME", "COM1").setText("FRIENDLYNAME", "Upper");
    // Differs from the first name in case alone, which is enough for a record of its own.
    instance("BIOS\\*PNP0501\\01").setText("PORTNAME", "com1").setText("FRIENDLYNAME", "Lower");

    Scan s = scan();

    ASSERT_EQ(portNames(s), (std::vector<std::string>{"COM1", "com1"}));
    EXPECT_STREQ(s.records[0].szFriendlyName, "Upper");
    EXPECT_STREQ(s.records[1].szFriendlyName, "Lower");
}

// A subkey name longer than the walk's 128-byte buffer fails its enumeration
// with ERROR_MORE_DATA: the walk gives up on the rest of that level only.
TEST_F(EnumTreeWalk, FailedSubkeyEnumerationEndsOnlyThatLevel) {
    const std::string tooLong(200, 'x');
    instance("A\\*PNP0501\\0").setText("PORTNAME", "COM1");
    // Ends the identifier level of bus A: COM2 and COM3 are lost, and the walk goes on with bus B.
    instance("A\\" + tooLong + "\\0").setText("PORTNAME", "COM2");
    instance("A\\*PNP0500\\0").setText("PORTNAME", "COM3");  // after the failure, on the same level
    instance("B\\*PNP0501\\0").setText("PORTNAME", "COM4");
    // Ends the instance level below this one identifier: COM5 and COM6 are lost, but COM7 under
    // the next identifier of the same bus is still found.
    instance("B\\*PNP0501\\" + tooLong).setText("PORTNAME", "COM5");
    instance("B\\*PNP0501\\1").setText("PORTNAME", "COM6");
    instance("B\\*PNP0500\\0").setText("PORTNAME", "COM7");
    // Ends the bus level itself, so bus C is not reached and COM9 is missing too.
    instance(tooLong + "\\*PNP0501\\0").setText("PORTNAME", "COM8");
    instance("C\\*PNP0501\\0").setText("PORTNAME", "COM9");

    Scan s = scan();

    EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM4", "COM7"}));
    expectNothingOpen();
}

TEST_F(EnumTreeWalk, MergedInstanceWithoutFriendlyNameEndsWithThePortName) {
    instance("BIOS\\*PNP0501\\00").setText("PORTNAME", "COM1").setText("FRIENDLYNAME", "First");
    instance("ISAPNP\\*PNP0501\\00").setText("PORTNAME", "COM1");

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 1u);
    // The later instance replaces the contents as a whole. "First" does not survive the merge, and
    // the missing friendly name is then filled from the port name.
    EXPECT_STREQ(s.records[0].szFriendlyName, "COM1");
}

// One row holds the raw bytes of both values, with nullopt for a value that is not there, and the
// outcome. The two expected names are looked at only when listed is true.
struct ValueCase {
    const char *name;
    std::optional<std::string> portName;      // the stored bytes
    std::optional<std::string> friendlyName;  // the stored bytes
    bool listed;
    const char *expectedPortName;
    const char *expectedFriendlyName;
};

class EnumTreeValues : public EnumTreeWalk, public testing::WithParamInterface<ValueCase> {};

TEST_P(EnumTreeValues, AreReadUpTo127BytesAndTerminatedWhereTheReadEnded) {
    const ValueCase &c = GetParam();
    win32::RegistryKey &key = instance("BIOS\\*PNP0501\\00");
    // Stored as raw bytes, because the row itself decides whether a terminator is part of the
    // value.
    if (c.portName) key.setBytes("PORTNAME", *c.portName);
    if (c.friendlyName) key.setBytes("FRIENDLYNAME", *c.friendlyName);
    // A sound instance after the one under test: COM2 must be found even when the first is
    // rejected, so a bad value does not end the walk.
    instance("BIOS\\*PNP0501\\01").setText("PORTNAME", "COM2");

    Scan s = scan();

    if (!c.listed) {
        EXPECT_EQ(s.counted, 1);
        EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM2"}));
        return;
    }
    EXPECT_EQ(s.counted, 2);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(std::string(s.records[0].szPortName), c.expectedPortName);
    EXPECT_EQ(std::string(s.records[0].szFriendlyName), c.expectedFriendlyName);
    expectWellFormed(s.records[0]);
}

// Built by count, because the literal "\0" would convert to an empty string and add no terminator
// to the rows below.
const std::string nul(1, '\0');

// The limit counts stored bytes, terminator included: 127 letters and a terminator make 128 bytes,
// one too many. For a port name that drops the instance; for a friendly name it costs just that
// text, and the port name takes its place. An empty friendly name is replaced in the same way.
INSTANTIATE_TEST_SUITE_P(
    Table, EnumTreeValues,
    testing::Values(
        ValueCase{"withTerminators", "COM1" + nul, "Port one" + nul, true, "COM1", "Port one"},
        ValueCase{"withoutTerminators", "COM1", "Port one", true, "COM1", "Port one"},
        ValueCase{"noPortName", std::nullopt, "Port one" + nul, false, "", ""},
        ValueCase{"portName128Bytes", std::string(127, 'P') + nul, std::nullopt, false, "", ""},
        ValueCase{"portNameOver127Bytes", std::string(300, 'P'), std::nullopt, false, "", ""},
        ValueCase{"noFriendlyName", "COM1" + nul, std::nullopt, true, "COM1", "COM1"},
        ValueCase{"friendlyNameTooLong", "COM1" + nul, std::string(128, 'F'), true, "COM1", "COM1"},
        ValueCase{"emptyFriendlyName", "COM1" + nul, nul, true, "COM1", "COM1"}),
    [](const testing::TestParamInfo<ValueCase> &info) { return std::string(info.param.name); });

TEST_F(EnumTreeWalk, PortName127BytesLongIsKeptWhole) {
    instance("BIOS\\*PNP0501\\00").setBytes("PORTNAME", std::string(127, 'P'));

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(std::string(s.records[0].szPortName), std::string(127, 'P'));
    // The prefix takes 4 characters, which leaves room for 123 of the 127 letters.
    EXPECT_EQ(std::string(s.records[0].szDevicePath), "\\\\.\\" + std::string(123, 'P'));  // cut to 127
    expectWellFormed(s.records[0]);
}

// Locks one key on each level, a bus, an instance and an identifier, and places longer names after
// them, up to 127 characters. What lies below a locked key is lost, here COM3 and COM5, and its
// siblings are still read.
TEST_F(EnumTreeWalk, KeysThatDoNotOpenAreSkippedWhateverTheirSiblingsNameLengths) {
    instance("A\\*PNP0501\\0").setText("PORTNAME", "COM1");
    m.registry.key("Enum\\LOCKEDBUS").failsToOpen = true;
    instance(std::string(100, 'B') + "\\*PNP0501\\0").setText("PORTNAME", "COM2");
    instance("C\\*PNP0500\\X").setText("PORTNAME", "COM3");
    m.registry.key("Enum\\C\\*PNP0500\\X").failsToOpen = true;
    instance("C\\*PNP0500\\" + std::string(127, 'i')).setText("PORTNAME", "COM4");
    instance("D\\*PNP0501\\0").setText("PORTNAME", "COM5");
    m.registry.key("Enum\\D\\*PNP0501").failsToOpen = true;
    instance("D\\*PNP0500\\" + std::string(60, 'j')).setText("PORTNAME", "COM6");

    Scan s = scan();

    EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM2", "COM4", "COM6"}));
    expectNothingOpen();
}

TEST_F(EnumTreeWalk, LongerSiblingNamesAfterShortOnesAreAllVisited) {
    // Each level: a one-letter name first, then ever longer ones up to 127.
    for (int length : {1, 2, 50, 127}) {
        std::string name(length, 'b');
        // Bus and instance name share the length, and the port number repeats it, so a missing
        // port in the result tells which length was not reached.
        instance(name + "\\*PNP0501\\" + std::string(length, 'i')).setText("PORTNAME", "COM" + std::to_string(length));
    }

    Scan s = scan();

    EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM2", "COM50", "COM127"}));
}

TEST_F(EnumTreeWalk, FillingStoresNothingAtOrBeyondCapacity) {
    instance("BIOS\\*PNP0501\\00").setText("PORTNAME", "COM1").setText("FRIENDLYNAME", "One");
    instance("BIOS\\*PNP0501\\01").setText("PORTNAME", "COM2");
    instance("BIOS\\*PNP0501\\02").setText("PORTNAME", "COM3");
    // Comes after the single place is taken. The walk must therefore go on past COM2 and COM3,
    // which find no room, to reach this instance and merge it.
    instance("USBPORTS\\FAKE\\00").setText("PORTNAME", "COM1").setText("FRIENDLYNAME", "One again");
    ComInfo records[3];
    std::memset(records, 0, sizeof records);
    std::memset(&records[1], 0x77, 2 * sizeof(ComInfo));  // beyond capacity: must stay untouched

    EXPECT_EQ(ComEnumPorts(records, 1, 0), 1);

    EXPECT_STREQ(records[0].szPortName, "COM1");
    EXPECT_STREQ(records[0].szFriendlyName, "One again");  // a merge needs no new place
    // Compares byte by byte, so a write anywhere in the two records behind the first shows, not
    // just one in a name field.
    for (size_t i = 0; i < 2 * sizeof(ComInfo); ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char *>(&records[1])[i], 0x77) << "byte " << i;
    expectNothingOpen();
}

TEST_F(EnumTreeWalk, NoEnumKeyMeansNoPorts) {
    m.registry.key("Software\\Fake");
    EXPECT_EQ(scan().counted, 0);
    // Now the key exists but refuses to open, which gives the same count of 0 and not an error.
    m.registry.key("Enum").failsToOpen = true;
    EXPECT_EQ(scan().counted, 0);
    expectNothingOpen();
}

}  // namespace
