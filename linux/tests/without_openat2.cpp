// SPDX-License-Identifier: MIT
// Runs a program where openat2 is refused with EPERM, as some sandboxes'
// seccomp filters refuse it; every other system call passes.
//
//     without_openat2 ./serial_ports_tests --gtest_brief=1
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_I386
#else
#error "no audit arch known for this machine"
#endif

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: without_openat2 PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    // Call numbers are the native ABI's: a call of another ABI passes.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "without_openat2: no seccomp filter: %s\n", std::strerror(errno));
        return 125;
    }
    // A filter that lets openat2 through would make the run prove nothing.
    open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    if (syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) >= 0 || errno != EPERM) {
        std::fprintf(stderr, "without_openat2: openat2 is not refused\n");
        return 125;
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "without_openat2: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
