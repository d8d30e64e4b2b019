// SPDX-License-Identifier: MIT
// The committed seeds (fuzz/make_seeds.py writes them) still decode to what
// their names say, in the decoders' reading order: the version and injected
// failure a name gives, ports where a name promises some, and every byte of
// a seed read, none left over, none missing. A word list or reading order
// that changed on one side shows here, not as seeds that quietly test less.
#include "file_tree.h"
#include "machine_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path corpus = VESTREL_FUZZ_CORPUS;

std::vector<std::string> seedNames(const std::string &target) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(corpus / target)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> seedBytes(const std::string &target, const std::string &name) {
    std::ifstream file(corpus / target / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// The version a name starts with.
std::optional<win32::WindowsVersion> namedVersion(const std::string &name) {
    if (startsWith(name, "windows10")) return win32::WindowsVersion{10, 0, VER_PLATFORM_WIN32_NT};
    if (startsWith(name, "nt4")) return win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    if (startsWith(name, "windows98")) return win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS};
    if (startsWith(name, "windows_3")) return win32::WindowsVersion{3, 95, 0};
    return std::nullopt;  // no_version
}

// "..._call7_fails": the 7th call fails; any other name injects nothing.
int namedFailCall(const std::string &name) {
    std::smatch match;
    return std::regex_search(name, match, std::regex("call([0-9]+)_fails")) ? std::stoi(match[1]) : 0;
}

void expectVersion(const win32::SimulatedMachine &m, const std::optional<win32::WindowsVersion> &want) {
    ASSERT_EQ(m.version.has_value(), want.has_value());
    if (!want) return;
    EXPECT_EQ(m.version->major, want->major);
    EXPECT_EQ(m.version->minor, want->minor);
    EXPECT_EQ(m.version->platformId, want->platformId);
}

class SimulatedMachineSeed : public testing::TestWithParam<std::string> {};

// The simulated machine target reads the machine, the change between the
// calls, and one capacity for each of the two scans.
TEST_P(SimulatedMachineSeed, DecodesToWhatItsNameSays) {
    const std::string &name = GetParam();
    const std::vector<uint8_t> bytes = seedBytes("simulated_machine_fuzzer", name);
    FuzzInput in(bytes.data(), bytes.size());
    win32::SimulatedMachine m;
    decodeMachine(in, m);

    expectVersion(m, namedVersion(name));
    EXPECT_EQ(m.failCall, namedFailCall(name));
    if (startsWith(name, "windows10")) {
        EXPECT_FALSE(m.interfaces.empty());
    }
    if (startsWith(name, "windows98")) {
        EXPECT_NE(m.registry.findSubkey("Enum"), nullptr);
    }

    const size_t interfaces = m.interfaces.size();
    const size_t buses = m.registry.findSubkey("Enum") ? m.registry.findSubkey("Enum")->subkeys.size() : 0;
    decodeChange(in, m);
    const size_t busesAfter = m.registry.findSubkey("Enum") ? m.registry.findSubkey("Enum")->subkeys.size() : 0;
    if (name.find("ports_arrive") != std::string::npos) {
        EXPECT_GT(m.interfaces.size(), interfaces);
    } else if (name.find("ports_leave") != std::string::npos) {
        EXPECT_LT(m.interfaces.size(), interfaces);
    } else if (name.find("instances_arrive") == std::string::npos) {
        EXPECT_EQ(m.interfaces.size(), interfaces);
        EXPECT_EQ(busesAfter, buses);
    }
    in.byte();
    in.byte();
    EXPECT_TRUE(in.empty()) << "bytes left over";
    EXPECT_EQ(in.readPastEnd(), 0u) << "bytes missing";
}

INSTANTIATE_TEST_SUITE_P(Corpus, SimulatedMachineSeed, testing::ValuesIn(seedNames("simulated_machine_fuzzer")));

// The binding target reads a count of rounds, then per round a machine and
// the shape of its setup library: bit 7 absent, bits 0 to 5 missing entries.
TEST(BindingSeeds, DecodeToWhatTheirNamesSay) {
    for (const std::string &name : seedNames("setupapi_binding_fuzzer")) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = seedBytes("setupapi_binding_fuzzer", name);
        FuzzInput in(bytes.data(), bytes.size());
        std::vector<uint8_t> libraries;
        std::vector<std::optional<win32::WindowsVersion>> versions;
        std::vector<int> failCalls;
        for (unsigned round = 1 + in.below(4); round > 0; --round) {
            win32::SimulatedMachine m;
            decodeMachine(in, m);
            versions.push_back(m.version);
            failCalls.push_back(m.failCall);
            libraries.push_back(in.byte());
        }
        EXPECT_TRUE(in.empty()) << "bytes left over";
        EXPECT_EQ(in.readPastEnd(), 0u) << "bytes missing";
        ASSERT_GE(libraries.size(), 2u);

        std::smatch match;
        if (std::regex_match(name, match, std::regex("entry([0-5])_missing"))) {
            EXPECT_EQ(libraries[0], 1u << std::stoi(match[1]));
        } else if (name == "absent_then_present") {
            EXPECT_EQ(libraries.front(), 0x80u);
            EXPECT_EQ(libraries.back(), 0u);
        } else if (name == "legacy_first") {
            ASSERT_TRUE(versions[0]);
            EXPECT_EQ(versions[0]->major, 4u);
        } else if (name == "load_fails") {
            EXPECT_EQ(failCalls[0], 2);  // GetVersionExA, then LoadLibraryA
        } else if (startsWith(name, "lookup_call")) {
            EXPECT_EQ(failCalls[0], namedFailCall(name));
            EXPECT_GT(failCalls[0], 2);  // a GetProcAddress
        } else {
            ASSERT_EQ(name, "bound");
            for (uint8_t library : libraries) EXPECT_EQ(library, 0u);
        }
    }
}

// The host machine target's seeds grow a tree whose ports are where sysfs
// keeps them; the one without sysfs has none.
TEST(HostMachineSeeds, GrowTheTreesTheirNamesSay) {
    const std::string base = testing::TempDir();
    for (const std::string &name : seedNames("host_machine_fuzzer")) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = seedBytes("host_machine_fuzzer", name);
        FuzzInput in(bytes.data(), bytes.size());
        FileTree tree(base);
        tree.grow(in);
        std::error_code error;
        const fs::path tty = fs::path(tree.root()) / "sys/class/tty";
        if (name == "no_sysfs") {
            EXPECT_FALSE(fs::exists(tty, error));
        } else {
            ASSERT_TRUE(fs::is_directory(tty, error));
            EXPECT_NE(fs::directory_iterator(tty), fs::directory_iterator());
        }
    }
}

}  // namespace
