// SPDX-License-Identifier: MIT
// The Linux host over synthetic sysfs and /dev trees: attributes of any
// content and length, links that dangle or loop, entries of any name, and
// entries that arrive between the two calls of a scan. Each input runs the
// scan with verification off and on.
#include "file_tree.h"
#include "scan_checks.h"

#include "linux_port_source.h"

#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string base;  // this process's folder for its trees
const linux_host::RootFolder *treeRoot = nullptr;  // the tree of the input being run

int32_t enumerateTree(ComInfo *records, int32_t capacity, int32_t verify) {
    return linux_host::enumeratePorts(*treeRoot, records, capacity, verify);
}

void removeBase() {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

}  // namespace

// Makes the folder for the trees, in memory where there is /dev/shm.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::error_code error;
    std::filesystem::path temporary =
        std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (temporary / "vestrel-host-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) checkFailed("no folder for the trees", 0);
    base = pattern;
    std::atexit(removeBase);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    FileTree tree(base);
    tree.grow(in);
    linux_host::LinuxPortSource source(tree.root());
    treeRoot = &source.folder();
    for (int32_t verify = 0; verify <= 1; ++verify) {
        const int32_t counted = checkedCount(verify, enumerateTree);
        if (verify == 0 && !in.empty()) tree.grow(in);  // ports that arrive before the filling call
        if (counted > 0) checkedFill(counted, verify, enumerateTree);
        if (int32_t capacity = in.below(6)) checkedFill(capacity, verify, enumerateTree);
    }
    // The identities the host tells, each field terminated within its record.
    PortScan scan = source.scan({.identity = true});
    if (scan.identities.size() != scan.records.size()) checkFailed("an identity a record", 0);
    for (const ComIdentity &identity : scan.identities)
        for (const char *field : {identity.szSerialNumber, identity.szManufacturer, identity.szProduct,
                                  identity.szLocation, identity.szHardwareId})
            if (!std::memchr(field, '\0', 128)) checkFailed("an identity text without its end", 0);
    return 0;
}
