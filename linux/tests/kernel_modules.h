// SPDX-License-Identifier: MIT
// A kernel's module index made as a kernel's build makes it, for tests: tiny
// modules compiled here into ELF objects with what depmod and libkmod read
// of them (a .modinfo section with the aliases, the symbols exported in
// __ksymtab_strings, the functions called left undefined), then depmod over
// them, which writes the binary indexes.
//
//     writeModuleIndex(tree, "6.8.0-31-generic",
//                      {{"kernel/drivers/usb/serial/ch341.ko", {"usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in*"},
//                        {"usb_serial_register_drivers"}}});
#pragma once

#include "host_tree.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

struct TestModule {
    std::string path;                  // below lib/modules/<release>: "kernel/drivers/usb/serial/ch341.ko"
    std::vector<std::string> aliases;  // "usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in*"
    std::vector<std::string> imports = {};  // the functions it calls: "usb_serial_register_drivers"
    std::vector<std::string> exports = {};
};

// The program's exit status, or -1 where it could not be started.
inline int runProgram(const std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The object of a module, compiled once for each text of it in this process.
inline std::string compiledModule(const TestModule &module) {
    std::string source = "static const char modinfo[] __attribute__((section(\".modinfo\"), used, aligned(1))) =\n"
                         "    \"license=GPL\\0\"\n";
    for (const std::string &alias : module.aliases) source += "    \"alias=" + alias + "\\0\"\n";
    source += "    ;\n";
    for (const std::string &name : module.imports) source += "extern void " + name + "(void);\n";
    source += "void test_module_calls(void) {\n";
    for (const std::string &name : module.imports) source += "    " + name + "();\n";
    source += "}\n";
    if (!module.exports.empty()) {
        source += "static const char ksymtab[] __attribute__((section(\"__ksymtab_strings\"), used, aligned(1))) =\n";
        for (const std::string &name : module.exports) source += "    \"" + name + "\\0\"\n";
        source += "    ;\n";
        for (const std::string &name : module.exports) source += "void " + name + "(void) {}\n";
    }
    static std::map<std::string, std::string> compiled;
    if (auto known = compiled.find(source); known != compiled.end()) return known->second;
    // The objects' folder, removed when the process ends.
    static const struct Folder {
        Folder() : path((std::filesystem::temp_directory_path() / "vestrel-modules-XXXXXX").string()) {
            if (!mkdtemp(path.data())) throw std::runtime_error("no folder for modules");
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    } folder;
    const std::string base = folder.path + "/" + std::to_string(compiled.size());
    std::ofstream(base + ".c") << source;
    if (runProgram({"cc", "-c", "-O0", "-o", base + ".o", base + ".c"}) != 0)
        throw std::runtime_error("cc could not make the module " + module.path);
    return compiled.emplace(source, base + ".o").first->second;
}

// depmod, where root's PATH may leave out the sbin folders.
inline std::string depmodProgram() {
    for (const char *path : {"/usr/sbin/depmod", "/sbin/depmod", "/usr/bin/depmod"})
        if (access(path, X_OK) == 0) return path;
    return "depmod";
}

// The modules below the tree's lib/modules/<release>, the built-in ones named
// in modules.builtin and their aliases in modules.builtin.modinfo, as the
// kernel's build leaves them; then depmod -b over the tree, with no
// configuration of this machine's.
inline void writeModuleIndex(HostTree &tree, const std::string &release, const std::vector<TestModule> &modules,
                             const std::vector<TestModule> &builtIn = {}) {
    const std::string folder = "lib/modules/" + release + "/";
    // The build's order of the modules, which depmod ranks their aliases by.
    std::string order;
    for (const TestModule &module : modules) order += module.path + "\n";
    tree.file(folder + "modules.order", order);
    for (const TestModule &module : modules) {
        tree.directory(HostTree::parentOf(folder + module.path));
        std::filesystem::copy_file(compiledModule(module), tree.root() + folder + module.path,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string names, modinfo;
    for (const TestModule &module : builtIn) {
        names += module.path + "\n";
        std::string name = HostTree::baseName(module.path);
        name = name.substr(0, name.find('.'));
        for (char &c : name)
            if (c == '-') c = '_';
        for (const std::string &alias : module.aliases) modinfo += name + ".alias=" + alias + '\0';
    }
    tree.file(folder + "modules.builtin", names);
    tree.file(folder + "modules.builtin.modinfo", modinfo);
    tree.directory("etc/depmod.d");
    if (runProgram({depmodProgram(), "-b", tree.root(), "-C", tree.root() + "etc/depmod.d", release}) != 0)
        throw std::runtime_error("depmod failed over " + tree.root());
}
