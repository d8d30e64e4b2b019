// SPDX-License-Identifier: MIT
// Device nodes of synthetic trees: who may open them, and what is said when
// the user may not. Credentials are changed only in forked children.
#include "device_node_status.h"
#include "host_tree.h"
#include "status_printing.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

namespace {

const uid_t nobody = 65534;
const gid_t dialout = 20;

// The names of a made-up user database; who the user is stays what the kernel says.
class NamedAccounts : public UserAccounts {
public:
    std::map<uid_t, std::string> users{{0, "root"}, {1000, "alice"}, {1001, "bob"}, {nobody, "nobody"}};
    std::map<gid_t, std::string> groups{{0, "root"}, {dialout, "dialout"}, {1001, "bob"}, {nobody, "nobody"}};
    std::optional<std::string> userName(uid_t user) const override { return find(users, user); }
    std::optional<std::string> groupName(gid_t group) const override { return find(groups, group); }
    bool listsMember(gid_t) const override { return false; }

private:
    template <typename Id> static std::optional<std::string> find(const std::map<Id, std::string> &names, Id id) {
        auto it = names.find(id);
        return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// A user who is exactly what the case says.
class GivenAccounts : public NamedAccounts {
public:
    uid_t user = 1000;
    std::vector<gid_t> memberOf;
    std::vector<gid_t> listedIn;
    uid_t realUser() const override { return user; }
    bool hasGroup(gid_t group) const override { return contains(memberOf, group); }
    bool listsMember(gid_t group) const override { return contains(listedIn, group); }

private:
    static bool contains(const std::vector<gid_t> &ids, gid_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

const uid_t alice = 1000, bob = 1001;
const char *const noCapability =
    "root without the capability CAP_DAC_OVERRIDE, as in a container or a confined service";

struct RefusalCase {
    const char *what;
    uid_t user;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::vector<gid_t> memberOf;
    std::vector<gid_t> listedIn;
    std::string said;
};

// The kernel judges by one class of bits, the first that fits: owner, then
// group, then others. Each class has a row where its bits grant and one
// where they refuse while the next class's would grant.
const RefusalCase refusalCases[] = {
    {"group the user is not in", alice, S_IFCHR | 0660, 0, dialout, {}, {},
     "crw-rw---- root dialout: you are not in group dialout"},
    {"group joined since logging in", alice, S_IFCHR | 0660, 0, dialout, {}, {dialout},
     "crw-rw---- root dialout: you are in group dialout only after logging in again"},
    {"root's alone", alice, S_IFCHR | 0600, 0, 0, {}, {}, "crw------- root root: only root"},
    {"group may only read", alice, S_IFCHR | 0640, 0, dialout, {dialout}, {}, "crw-r----- root dialout: only root"},
    {"another user's", alice, S_IFCHR | 0620, bob, bob, {}, {}, "crw--w---- bob bob: only bob and root"},
    {"nobody's bits", alice, S_IFCHR | 0000, 0, 0, {}, {}, "c--------- root root: only root"},
    {"the mode grants it", alice, S_IFCHR | 0666, 0, 0, {}, {},
     "crw-rw-rw- root root: refused beyond its mode, by an access list or a security module"},
    {"names the databases lack", alice, S_IFCHR | 0660, 4242, 4343, {}, {},
     "crw-rw---- 4242 4343: you are not in group 4343"},
    {"a plain file with set-id bits", alice, S_IFREG | 06660, 0, dialout, {}, {},
     "-rwSrwS--- root dialout: you are not in group dialout"},

    {"owner whose bits grant it", alice, S_IFCHR | 0600, alice, dialout, {}, {},
     "crw------- alice dialout: refused beyond its mode, by an access list or a security module"},
    {"owner whose bits grant it though the group bits refuse", alice, S_IFCHR | 0640, alice, dialout, {dialout}, {},
     "crw-r----- alice dialout: refused beyond its mode, by an access list or a security module"},
    {"owner in the group whose owner and group bits grant it", alice, S_IFCHR | 0660, alice, dialout, {dialout}, {},
     "crw-rw---- alice dialout: refused beyond its mode, by an access list or a security module"},
    {"owner in the group whose owner bits refuse it though the group bits grant",
     alice, S_IFCHR | 0460, alice, dialout, {dialout}, {},
     "cr--rw---- alice dialout: only root"},
    {"owner outside the group whose owner bits refuse it though the group bits grant",
     alice, S_IFCHR | 0060, alice, dialout, {}, {dialout},
     "c---rw---- alice dialout: only root"},
    {"owner whose bits refuse it though the others bits grant", alice, S_IFCHR | 0406, alice, dialout, {}, {},
     "cr-----rw- alice dialout: only root"},
    {"member whose group bits grant it though the owner bits refuse",
     alice, S_IFCHR | 0060, bob, dialout, {dialout}, {},
     "c---rw---- bob dialout: refused beyond its mode, by an access list or a security module"},
    {"member whose group bits refuse it though the owner and others bits grant",
     alice, S_IFCHR | 0606, bob, dialout, {dialout}, {},
     "crw----rw- bob dialout: only bob and root"},
    {"member whose group bits refuse it though the others bits grant", alice, S_IFCHR | 0406, 0, dialout, {dialout}, {},
     "cr-----rw- root dialout: only root"},
    {"stranger whose others bits grant it though the owner and group bits refuse",
     alice, S_IFCHR | 0006, bob, dialout, {}, {},
     "c------rw- bob dialout: refused beyond its mode, by an access list or a security module"},
    {"stranger whose others bits refuse it though the owner bits grant", alice, S_IFCHR | 0604, bob, dialout, {}, {},
     "crw----r-- bob dialout: only bob and root"},

    {"root owning a node its owner bits grant", 0, S_IFCHR | 0600, 0, dialout, {}, {},
     "crw------- root dialout: refused beyond its mode, by an access list or a security module"},
    {"root in the group whose bits grant it", 0, S_IFCHR | 0060, bob, dialout, {dialout}, {},
     "c---rw---- bob dialout: refused beyond its mode, by an access list or a security module"},
    {"root without the capability outside the group", 0, S_IFCHR | 0660, bob, dialout, {}, {dialout},
     std::string("crw-rw---- bob dialout: ") + noCapability},
    {"root without the capability owning a node only the group may open", 0, S_IFCHR | 0060, 0, dialout, {dialout},
     {}, std::string("c---rw---- root dialout: ") + noCapability},
    {"root without the capability and a node without bits", 0, S_IFCHR | 0000, 0, 0, {0}, {},
     std::string("c--------- root root: ") + noCapability},
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.what; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhatWouldGrantAccess) {
    const RefusalCase &c = GetParam();
    GivenAccounts accounts;
    accounts.user = c.user;
    accounts.memberOf = c.memberOf;
    accounts.listedIn = c.listedIn;
    EXPECT_EQ(describeRefusal(c.mode, c.owner, c.group, accounts), c.said);
}

INSTANTIATE_TEST_SUITE_P(Modes, Refusal, ::testing::ValuesIn(refusalCases), [](const auto &info) {
    std::string name;
    for (const char *c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

// Runs body in a forked child after drop has changed its credentials; the
// child's status comes back through a pipe. Answers nothing when drop failed.
std::optional<PortStatus> inChild(const std::function<bool()> &drop, const std::function<PortStatus()> &body) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string message = "-";
        if (drop()) {
            PortStatus status = body();
            message = std::to_string(static_cast<int>(status.state)) + (status.access ? "+" + *status.access : "");
        }
        ssize_t ignored = write(fds[1], message.data(), message.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    if (message.empty() || message == "-") return std::nullopt;
    PortStatus status;
    status.state = static_cast<PortState>(message[0] - '0');
    if (message.size() > 1) status.access = message.substr(2);
    return status;
}

bool becomeNobody() {
    return setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
           setresuid(nobody, nobody, nobody) == 0;
}

// Root without the capabilities that let it pass over a node's mode.
bool becomeRootBoundByModes() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// A holder of the slave side of a pseudo-terminal: a child that names itself
// and keeps the slave open until the test ends.
class TerminalHolder {
public:
    TerminalHolder(const std::string &slave, const char *command) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, command);
            int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
            char done = fd >= 0 ? 1 : 0;
            ssize_t ignored = write(ready[1], &done, 1);
            (void)ignored;
            pause();
            _exit(0);
        }
        close(ready[1]);
        char done = 0;
        if (pid < 0 || read(ready[0], &done, 1) != 1 || !done) pid = -1;
        close(ready[0]);
    }
    ~TerminalHolder() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
};

class DeviceNodeStatusTest : public ::testing::Test {
protected:
    HostTree tree;
    linux_host::RootFolder root{tree.root()};
    NamedAccounts names;
    DeviceNodeStatus reader{root, &names};

    void SetUp() override {
        // Others must reach the nodes for an unprivileged user to be refused by the node alone.
        chmod(tree.root().c_str(), 0755);
        tree.directory("proc");
    }

    // dev/<name> as a character device of the null device, which nothing here
    // opens and whose opening would reach nothing; false where this process
    // may not make device nodes.
    bool node(const std::string &name, mode_t mode, uid_t owner = 0, gid_t group = 0, unsigned minor = 3) {
        const std::string path = tree.root() + "dev/" + name;
        return mknod(path.c_str(), S_IFCHR | mode, makedev(1, minor)) == 0 && chmod(path.c_str(), mode) == 0 &&
               chown(path.c_str(), owner, group) == 0;
    }

    // An flock line of proc/locks for the node at dev/<name>, held by pid.
    std::string lockLine(const std::string &name, int pid) {
        struct stat st;
        if (stat((tree.root() + "dev/" + name).c_str(), &st) != 0) ADD_FAILURE() << "no " << name;
        char file[64];
        std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long>(st.st_ino));
        return "1: FLOCK  ADVISORY  WRITE " + std::to_string(pid) + " " + file + " 0 EOF\n";
    }
};

#define NODE(...)                                                                                   \
    do {                                                                                            \
        if (!node(__VA_ARGS__)) GTEST_SKIP() << "making a device node needs root (CAP_MKNOD, CAP_CHOWN)"; \
    } while (false)

TEST_F(DeviceNodeStatusTest, NodeNobodyHoldsIsFree) {
    NODE("ttyUSB0", 0666);
    tree.process(4711, "minicom", {"/dev/ttyUSB1", "pipe:[4026]", "/dev/pts/3"});
    EXPECT_EQ(reader.read("/dev/ttyUSB0"), (PortStatus{PortState::Free, {}, {}}));
}

TEST_F(DeviceNodeStatusTest, TerminalAnotherProcessHoldsIsBusyWithItsPidAndCommand) {
    std::optional<std::string> slave = tree.terminal("ttyUSB0");
    if (!slave) GTEST_SKIP() << "no terminal can be mounted here (not root?)";
    TerminalHolder holder(*slave, "minicom");
    ASSERT_GT(holder.pid, 0) << "the holder could not open " << *slave;
    tree.process(holder.pid, "minicom", {"/dev/null", "pipe:[4026]", "/dev/ttyUSB0"});
    tree.process(holder.pid + 1, "bash", {"/dev/pts/0"});
    EXPECT_EQ(reader.read("/dev/ttyUSB0"), (PortStatus{PortState::Busy, {{holder.pid, "minicom"}}, {}}));
}

TEST_F(DeviceNodeStatusTest, NodeLockedWithFlockIsBusyWithTheLocker) {
    NODE("ttyUSB0", 0666);
    tree.file("proc/locks", lockLine("ttyUSB0", 5150) + "2: POSIX  ADVISORY  WRITE 5151 00:1f:99 0 EOF\n");
    tree.file("proc/5150/comm", "screen\n");
    EXPECT_EQ(reader.read("/dev/ttyUSB0"), (PortStatus{PortState::Busy, {{5150, "screen"}}, {}}));
}

// Several ports in one read, as the command asks for them: one walk of
// proc/, each port with its own holders, in the order asked.
TEST_F(DeviceNodeStatusTest, SeveralNodesInOneReadEachWithItsHolders) {
    NODE("ttyUSB0", 0666, 0, 0, 5);
    NODE("ttyUSB1", 0666, 0, 0, 7);
    NODE("ttyUSB2", 0666, 0, 0, 8);
    NODE("serial-usb0", 0666, 0, 0, 5);  // another node of ttyUSB0's device
    tree.process(4711, "minicom", {"/dev/serial-usb0"});
    tree.process(4712, "screen", {"/dev/ttyUSB1", "/dev/ttyUSB1"});
    tree.file("proc/locks", lockLine("ttyUSB1", 4713));
    tree.file("proc/4713/comm", "flock\n");
    EXPECT_EQ(reader.read({"/dev/ttyUSB1", "/dev/ttyGONE", "/dev/ttyUSB0", "/dev/ttyUSB2", "\\\\.\\COM1"}),
              (std::vector<PortStatus>{{PortState::Busy, {{4712, "screen"}, {4713, "flock"}}, {}},
                                       {},
                                       {PortState::Busy, {{4711, "minicom"}}, {}},
                                       {PortState::Free, {}, {}},
                                       {}}));
}

TEST_F(DeviceNodeStatusTest, NodeThatHasGoneIsUnknown) {
    NODE("ttyUSB0", 0666);
    std::filesystem::remove(tree.root() + "dev/ttyUSB0");
    EXPECT_EQ(reader.read("/dev/ttyUSB0"), PortStatus{});
}

TEST_F(DeviceNodeStatusTest, NodeWithoutAProcessListIsUnknown) {
    NODE("ttyUSB0", 0666);
    std::filesystem::remove(tree.root() + "proc");
    EXPECT_EQ(reader.read("/dev/ttyUSB0"), PortStatus{});
}

TEST_F(DeviceNodeStatusTest, PathsOutsideDevAndNodesThatAreNoDevicesAreUnknown) {
    NODE("ttyUSB0", 0666);
    tree.rawLink("dev/ttyLINK", tree.root() + "dev/ttyUSB0");
    tree.file("dev/ttyFILE", "");
    tree.file("etc/passwd", "");
    for (const char *path : {"\\\\.\\COM1", "/dev/", "/dev/..", "/dev/../etc/passwd", "/etc/passwd", "/dev/ttyLINK",
                             "/dev/ttyFILE", "dev/ttyUSB0"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(reader.read(path), PortStatus{});
    }
}

TEST_F(DeviceNodeStatusTest, UnprivilegedUserOutsideTheGroupIsDeniedWithTheGroupNamed) {
    NODE("ttyUSB0", 0660, 0, dialout);
    NODE("ttyUSB1", 0666, 0, dialout);
    std::optional<PortStatus> denied = inChild(becomeNobody, [&] { return reader.read("/dev/ttyUSB0"); });
    std::optional<PortStatus> open = inChild(becomeNobody, [&] { return reader.read("/dev/ttyUSB1"); });
    if (!denied || !open) GTEST_SKIP() << "this system refuses to drop to user " << nobody;
    EXPECT_EQ(*denied, (PortStatus{PortState::Denied, {}, "crw-rw---- root dialout: you are not in group dialout"}));
    EXPECT_EQ(*open, (PortStatus{PortState::Free, {}, {}}));
}

// The kernel's own check agrees with the table: an owner is judged by the
// owner bits alone, whatever the group's say.
TEST_F(DeviceNodeStatusTest, UnprivilegedOwnerIsJudgedByTheOwnerBitsAlone) {
    NODE("ttyUSB0", 0460, nobody, nobody);
    NODE("ttyUSB1", 0640, nobody, nobody, 5);
    std::optional<PortStatus> denied = inChild(becomeNobody, [&] { return reader.read("/dev/ttyUSB0"); });
    std::optional<PortStatus> open = inChild(becomeNobody, [&] { return reader.read("/dev/ttyUSB1"); });
    if (!denied || !open) GTEST_SKIP() << "this system refuses to drop to user " << nobody;
    EXPECT_EQ(*denied, (PortStatus{PortState::Denied, {}, "cr--rw---- nobody nobody: only root"}));
    EXPECT_EQ(*open, (PortStatus{PortState::Free, {}, {}}));
}

TEST_F(DeviceNodeStatusTest, RootWithTheCapabilityMayOpenAnyNode) {
    NODE("ttyUSB0", 0000, nobody, nobody);
    EXPECT_EQ(reader.read("/dev/ttyUSB0"), (PortStatus{PortState::Free, {}, {}}));
}

// As in a container or a confined service: the kernel refuses, being root notwithstanding.
TEST_F(DeviceNodeStatusTest, RootWithoutTheCapabilityIsDeniedWithTheCapabilityNamed) {
    NODE("ttyUSB0", 0000, nobody, nobody);
    NODE("ttyUSB1", 0600, 0, 0);
    const std::string path = tree.root() + "dev/ttyUSB0";
    std::optional<PortStatus> denied = inChild(becomeRootBoundByModes, [&] {
        // The check below is the kernel's, so the kernel must refuse here.
        if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, 0) == 0) return PortStatus{PortState::Busy, {}, "passed"};
        return reader.read("/dev/ttyUSB0");
    });
    std::optional<PortStatus> own = inChild(becomeRootBoundByModes, [&] { return reader.read("/dev/ttyUSB1"); });
    if (!denied || !own) GTEST_SKIP() << "this system refuses to drop root's capabilities";
    EXPECT_EQ(*denied, (PortStatus{PortState::Denied, {}, std::string("c--------- nobody nobody: ") + noCapability}));
    EXPECT_EQ(*own, (PortStatus{PortState::Free, {}, {}}));  // its owner bits grant it
}

// The same with injected accounts, wherever the tests run as root.
TEST_F(DeviceNodeStatusTest, RootTheKernelRefusesIsDeniedWhateverItsUserId) {
    NODE("ttyUSB0", 0660, nobody, dialout);
    NODE("ttyUSB1", 0660, nobody, dialout, 5);
    class Confined : public NamedAccounts {
    public:
        uid_t realUser() const override { return 0; }
        bool hasGroup(gid_t) const override { return false; }
        std::optional<bool> mayReadAndWrite(int, const char *name) const override {
            return std::string_view(name) != "ttyUSB0";
        }
    } confined;
    DeviceNodeStatus confinedReader(root, &confined);
    EXPECT_EQ(confinedReader.read(std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}),
              (std::vector<PortStatus>{
                  {PortState::Denied, {}, std::string("crw-rw---- nobody dialout: ") + noCapability},
                  {PortState::Free, {}, {}}}));
}

}  // namespace
