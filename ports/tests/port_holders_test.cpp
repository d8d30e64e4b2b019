// SPDX-License-Identifier: MIT
// The holders of ports from a simulated handle table: names matched through
// SERIALCOMM and the DOS device links, only character devices asked, the
// processes this account cannot open counted, a hanging name query given up.
#include "ComPortHolders.h"
#include "fresh_process.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using win32::ProcessHandle;
using win32::SimulatedMachine;
using win32::SystemProcess;

namespace {

const uint16_t fileType = 37, eventType = 16;

ProcessHandle charDevice(uintptr_t value, std::string name) {
    ProcessHandle handle;
    handle.value = value;
    handle.typeIndex = fileType;
    handle.objectName = std::move(name);
    return handle;
}

ProcessHandle event(uintptr_t value) {
    ProcessHandle handle;
    handle.value = value;
    handle.typeIndex = eventType;
    handle.file = false;
    handle.objectName = "\\BaseNamedObjects\\Event";
    return handle;
}

ProcessHandle ofType(ProcessHandle handle, DWORD type) {
    handle.fileType = type;
    return handle;
}

struct Found {
    int32_t stored = 0;
    ComHolderSearch search{};
    std::vector<ComPortHolder> holders;
    std::vector<int32_t> named;
    // "port pid program" for each holder
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < stored; ++i)
            out.push_back(std::to_string(holders[i].nPort) + " " + std::to_string(holders[i].nProcessId) + " " +
                          holders[i].szProgram);
        return out;
    }
};

Found find(std::vector<std::pair<const char *, const char *>> portsAndPaths, int32_t capacity = 16,
           uint32_t timeLimitMs = 50) {
    std::vector<ComPortToFind> ports;
    for (auto &[name, path] : portsAndPaths) ports.push_back({name, path, -1});
    Found found;
    found.holders.resize(static_cast<size_t>(capacity) + 1);
    std::memset(&found.search, 0x5a, sizeof found.search);
    found.stored = ComFindPortHolders(ports.data(), static_cast<int32_t>(ports.size()), found.holders.data(), capacity,
                                      timeLimitMs, &found.search);
    for (const ComPortToFind &port : ports) found.named.push_back(port.bNamed);
    return found;
}

// COM1 and COM3 in SERIALCOMM; putty.exe holds COM3.
void holdersMachine(SimulatedMachine &m) {
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM")
        .setText("\\Device\\Serial0", "COM1")
        .setText("\\Device\\Serial2", "COM3");
    m.systemProcesses = std::vector<SystemProcess>{
        {4, "System", false, {charDevice(4, "\\Device\\Serial0"), event(8)}},
        {m.processId, "vestrel_ports.exe", true, {charDevice(4, "\\Device\\Serial2")}},  // itself
        {812, "putty.exe", true, {event(4), charDevice(8, "\\Device\\ConDrv"), charDevice(12, "\\Device\\Serial2")}},
        {900, "notepad.exe", true, {event(4), ofType(charDevice(8, "\\Device\\Serial0"), FILE_TYPE_DISK)}},
    };
}

class PortHolders : public testing::Test {
protected:
    PortHolders() { holdersMachine(m); }
    ~PortHolders() override { EXPECT_EQ(win32::openHandles(), win32::OpenHandles{}); }

    SimulatedMachine m;
};

TEST_F(PortHolders, AHolderIsNamedWithItsProgramAndOthersAreNot) {
    Found found = find({{"COM1", "\\\\.\\COM1"}, {"COM3", "\\\\.\\COM3"}});
    EXPECT_EQ(found.search.bTableRead, 1);
    // putty.exe holds COM3; this process's own handle, a disk file of the
    // same name and the console are no holders; System could not be opened.
    EXPECT_EQ(found.lines(), (std::vector<std::string>{"1 812 putty.exe"}));
    EXPECT_EQ(found.search.nHolders, 1);
    EXPECT_EQ(found.search.nUnseenProcesses, 1);
    EXPECT_EQ(found.named, (std::vector<int32_t>{1, 1}));
}

TEST_F(PortHolders, OnlyCharacterDevicesAreAskedTheirNames) {
    // A pipe's name query would hang: it is never asked.
    (*m.systemProcesses)[3].handles.push_back(ofType(charDevice(12, "\\Device\\NamedPipe\\x"), FILE_TYPE_PIPE));
    (*m.systemProcesses)[3].handles.back().nameQueryHangs = true;
    (*m.systemProcesses)[3].handles.push_back(ofType(charDevice(16, "\\Device\\HarddiskVolume1\\a"), FILE_TYPE_UNKNOWN));
    Found found = find({{"COM3", "\\\\.\\COM3"}});
    EXPECT_EQ(found.lines(), (std::vector<std::string>{"0 812 putty.exe"}));
    EXPECT_EQ(m.hungNameQueries(), 0);
    // The two kinds' types, and the names of putty's console and port.
    EXPECT_EQ(m.callsTo("NtQueryObject"), 4);
}

struct NamingCase {
    const char *name;
    const char *portName;
    const char *devicePath;
    const char *objectName;  // of the holder's handle
    bool found;
};

class PortNaming : public PortHolders, public testing::WithParamInterface<NamingCase> {};

TEST_P(PortNaming, TheHandleNameMatchesANameTheSystemGivesThePort) {
    const NamingCase &c = GetParam();
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\VCP0", "COM7");
    m.dosDevices["COM9"] = {"\\Device\\ProlificSerial0"};
    m.dosDevices["ftdibus#vid_0403+pid_6001+a50285bia#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"] = {
        "\\Device\\0000004a"};
    m.dosDevices["COM12"] = {"\\??\\Z:\\dev\\pts\\0", "\\Device\\Other"};
    (*m.systemProcesses)[2].handles.push_back(charDevice(40, c.objectName));
    Found found = find({{c.portName, c.devicePath}});
    EXPECT_EQ(found.lines(), c.found ? std::vector<std::string>{"0 812 putty.exe"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNaming,
    testing::Values(
        NamingCase{"SerialCommValue", "COM7", "\\\\.\\COM7", "\\Device\\VCP0", true},
        NamingCase{"SerialCommValueInAnyCase", "com7", "\\\\.\\COM7", "\\DEVICE\\vcp0", true},
        NamingCase{"DosDeviceOfThePortName", "COM9", "\\\\.\\COM9", "\\Device\\ProlificSerial0", true},
        NamingCase{"SecondTargetOfALink", "COM12", "\\\\.\\COM12", "\\Device\\Other", true},
        NamingCase{"PseudoTerminalUnderWine", "COM12", "\\\\.\\COM12", "\\??\\Z:\\dev\\pts\\0", true},
        NamingCase{"InterfacePathsTarget", "COM8",
                   "\\\\?\\ftdibus#vid_0403+pid_6001+a50285bia#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                   "\\Device\\0000004a", true},
        NamingCase{"AFileBelowTheDeviceIsNoMatch", "COM7", "\\\\.\\COM7", "\\Device\\VCP0\\x", false},
        NamingCase{"AnotherPortsDevice", "COM7", "\\\\.\\COM7", "\\Device\\VCP1", false},
        NamingCase{"NoNameForThePort", "", "", "\\Device\\VCP0", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortHolders, APortTheSystemGivesNoNameIsNotNamed) {
    Found found = find({{"COM5", "\\\\.\\COM5"}, {"COM1", "\\\\.\\COM1"}});
    EXPECT_EQ(found.named, (std::vector<int32_t>{0, 1}));
}

TEST_F(PortHolders, ProcessesThatCannotBeOpenedAreCountedWhenTheyMayHoldAFile) {
    // Events are no files, as an opened process's event shows, even after
    // the process was met: a process that holds nothing else cannot hold a port.
    m.systemProcesses->insert(m.systemProcesses->begin(), {1000, "svchost.exe", false, {event(4), event(8)}});
    m.systemProcesses->push_back({1004, "lsass.exe", false, {charDevice(4, "\\Device\\Serial2")}});
    m.systemProcesses->push_back({1008, "csrss.exe", false, {event(4), charDevice(8, "\\Device\\ConDrv")}});
    Found found = find({{"COM3", "\\\\.\\COM3"}});
    EXPECT_EQ(found.lines(), (std::vector<std::string>{"0 812 putty.exe"}));
    EXPECT_EQ(found.search.nUnseenProcesses, 3);  // System, lsass.exe, csrss.exe
}

TEST_F(PortHolders, EachProcessIsListedOnceAPortInOrderOfPortsAndIds) {
    (*m.systemProcesses)[2].handles.push_back(charDevice(44, "\\Device\\Serial2"));
    (*m.systemProcesses)[2].handles.push_back(charDevice(48, "\\Device\\Serial0"));
    m.systemProcesses->push_back({700, "miniterm.exe", true, {charDevice(4, "\\Device\\Serial2")}});
    Found found = find({{"COM3", "\\\\.\\COM3"}, {"COM1", "\\\\.\\COM1"}});
    EXPECT_EQ(found.lines(),
              (std::vector<std::string>{"0 700 miniterm.exe", "0 812 putty.exe", "1 812 putty.exe"}));
}

TEST_F(PortHolders, MoreHoldersThanRoomAreCountedAndTheFirstStored) {
    m.systemProcesses->push_back({700, "miniterm.exe", true, {charDevice(4, "\\Device\\Serial2")}});
    m.systemProcesses->push_back({701, "a.exe", true, {charDevice(4, "\\Device\\Serial2")}});
    Found found = find({{"COM3", "\\\\.\\COM3"}}, 2);
    EXPECT_EQ(found.stored, 2);
    EXPECT_EQ(found.search.nHolders, 3);
    EXPECT_EQ(found.lines(), (std::vector<std::string>{"0 700 miniterm.exe", "0 701 a.exe"}));
    EXPECT_EQ(found.holders[2].nPort, 0) << "nothing stored beyond the room";
}

TEST_F(PortHolders, AProgramNameIsCutToItsField) {
    std::string longName(300, 'p');
    longName += ".exe";
    (*m.systemProcesses)[2].imageName = longName;
    Found found = find({{"COM3", "\\\\.\\COM3"}});
    ASSERT_EQ(found.stored, 1);
    EXPECT_EQ(std::string(found.holders[0].szProgram), longName.substr(0, 127));
}

// A file whose GetFileType fails (its device going) hides no other file,
// and a kind whose type cannot be told is asked as files.
TEST_F(PortHolders, AFailedTypeQueryHidesNoFile) {
    for (const char *call : {"GetFileType", "NtQueryObject"}) {
        SCOPED_TRACE(call);
        m.calls.clear();
        m.failCall = 0;
        m.onCall = [this, call, seen = 0](std::string_view made) mutable {
            // putty's console; the type of its first file
            if (made == call && ++seen == (made == "NtQueryObject" ? 2 : 1)) {
                m.failCall = static_cast<int>(m.calls.size());
                m.failError = ERROR_GEN_FAILURE;
            }
        };
        Found found = find({{"COM3", "\\\\.\\COM3"}});
        EXPECT_EQ(found.lines(), (std::vector<std::string>{"0 812 putty.exe"}));
    }
}

TEST_F(PortHolders, AHandleThatDoesNotDuplicateIsPassedOver) {
    (*m.systemProcesses)[2].handles[2].duplicates = false;
    Found found = find({{"COM3", "\\\\.\\COM3"}});
    EXPECT_EQ(found.lines(), std::vector<std::string>{});
    EXPECT_EQ(found.search.bTableRead, 1);
}

// A hung query's handle stays open for the life of the process, as closing
// it could hang too: these cases run in processes of their own.
TEST(HangingNameQueries, TheQueryIsGivenUpItsProcessCountedAndTheRestAreStillAsked) {
    inFreshProcess([] {
        SimulatedMachine m;
        holdersMachine(m);
        // The first process's port query hangs; the ports of those after it are found.
        m.systemProcesses->insert(m.systemProcesses->begin() + 2,
                                  SystemProcess{600, "stuck.exe", true, {charDevice(4, "\\Device\\Serial2")}});
        (*m.systemProcesses)[2].handles[0].nameQueryHangs = true;
        m.systemProcesses->push_back({700, "miniterm.exe", true, {charDevice(4, "\\Device\\Serial0")}});
        Found found = find({{"COM3", "\\\\.\\COM3"}, {"COM1", "\\\\.\\COM1"}});
        EXPECT_EQ(found.lines(), (std::vector<std::string>{"0 812 putty.exe", "1 700 miniterm.exe"}));
        EXPECT_EQ(found.search.nUnseenProcesses, 2);  // System, and stuck.exe
        EXPECT_EQ(m.hungNameQueries(), 1);
        EXPECT_EQ(win32::openHandles(), (win32::OpenHandles{0, 0, 0, 1}));
        m.releaseHungNameQueries();
    });
}

// Even a file's type may wait for a pipe: it is asked away from the caller too.
TEST(HangingNameQueries, AFileTypeThatHangsIsGivenUpAsAName) {
    inFreshProcess([] {
        SimulatedMachine m;
        holdersMachine(m);
        win32::ProcessHandle pipe = ofType(charDevice(12, "\\Device\\NamedPipe\\x"), FILE_TYPE_PIPE);
        pipe.fileTypeHangs = pipe.nameQueryHangs = true;
        (*m.systemProcesses)[3].handles.push_back(pipe);
        m.systemProcesses->push_back({700, "miniterm.exe", true, {charDevice(4, "\\Device\\Serial0")}});
        Found found = find({{"COM3", "\\\\.\\COM3"}, {"COM1", "\\\\.\\COM1"}});
        EXPECT_EQ(found.lines(), (std::vector<std::string>{"0 812 putty.exe", "1 700 miniterm.exe"}));
        EXPECT_EQ(found.search.nUnseenProcesses, 2);  // System, and notepad.exe, whose pipe did not answer
        EXPECT_EQ(m.hungNameQueries(), 1);
        m.releaseHungNameQueries();
    });
}

TEST(HangingNameQueries, ManyEndTheSearchWithTheRestUnnamed) {
    inFreshProcess([] {
        SimulatedMachine m;
        holdersMachine(m);
        for (DWORD id = 600; id < 606; ++id) {
            m.systemProcesses->push_back({id, "stuck.exe", true, {charDevice(4, "\\Device\\Serial2")}});
            m.systemProcesses->back().handles[0].nameQueryHangs = true;
        }
        Found found = find({{"COM3", "\\\\.\\COM3"}}, 16, 20);
        EXPECT_EQ(found.lines(), (std::vector<std::string>{"0 812 putty.exe"}));
        EXPECT_EQ(found.search.nUnseenProcesses, 7);  // System, and six that did not answer
        EXPECT_EQ(m.hungNameQueries(), 4);            // the threads given up on
        EXPECT_EQ(win32::openHandles(), (win32::OpenHandles{0, 0, 0, 4})) << "the untaken ones are closed";
        m.releaseHungNameQueries();
    });
}

TEST_F(PortHolders, ATableThatCannotBeReadTellsNothing) {
    m.systemProcesses.reset();
    Found found = find({{"COM3", "\\\\.\\COM3"}});
    EXPECT_EQ(found.stored, 0);
    EXPECT_EQ(found.search.bTableRead, 0);
    EXPECT_EQ(found.search.nUnseenProcesses, 0);
}

// Every call of a search failing in turn: never a holder that is not one (a
// failed process list leaves only its program unknown), and nothing left open.
TEST_F(PortHolders, AnyFailingCallLeavesNothingOpenAndNamesNoOtherHolder) {
    const int calls = [&] {
        find({{"COM3", "\\\\.\\COM3"}});
        return static_cast<int>(m.calls.size());
    }();
    ASSERT_GT(calls, 10);
    for (int call = 1; call <= calls; ++call) {
        SCOPED_TRACE(call);
        m.calls.clear();
        m.failCall = call;
        Found found = find({{"COM3", "\\\\.\\COM3"}});
        std::vector<std::string> lines = found.lines();
        EXPECT_TRUE(lines.empty() || lines == std::vector<std::string>{"0 812 putty.exe"} ||
                    lines == std::vector<std::string>{"0 812 "})
            << testing::PrintToString(lines);
        EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
    }
}

// ntdll without the calls: the search tells nothing, for the life of the process.
TEST(PortHoldersBinding, WithoutTheNtCallsNoTableIsRead) {
    for (const char *missing : {"NtQuerySystemInformation", "NtQueryObject"}) {
        SCOPED_TRACE(missing);
        inFreshProcess([missing] {
            SimulatedMachine m;
            m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial2", "COM3");
            m.systemProcesses = std::vector<SystemProcess>{{812, "putty.exe", true, {charDevice(4, "\\Device\\Serial2")}}};
            m.missingEntries.insert(missing);
            Found found = find({{"COM3", "\\\\.\\COM3"}});
            EXPECT_EQ(found.search.bTableRead, 0);
            EXPECT_EQ(found.stored, 0);
            m.missingEntries.clear();
            EXPECT_EQ(find({{"COM3", "\\\\.\\COM3"}}).search.bTableRead, 0) << "a missing entry stays missing";
        });
    }
}

}  // namespace
