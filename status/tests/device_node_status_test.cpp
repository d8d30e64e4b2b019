// Device nodes of synthetic trees: who may open them, and what is said when
// the user may not. Credentials are changed only in forked children.
#include "device_node_status.h"
#include "host_tree.h"
#include "status_printing.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

const uid_t nobody = 65534;
const gid_t dialout = 20;

// The names of a made-up user database; who the user is stays what the kernel says.
class NamedAccounts : public UserAccounts {
public:
    std::map<uid_t, std::string> users{{0, "root"}, {1000, "alice"}, {1001, "bob"}, {nobody, "nobody"}};
    std::map<gid_t, std::string> groups{{0, "root"}, {dialout, "dialout"}, {1001, "bob"}};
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

struct RefusalCase {
    const char *what;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::vector<gid_t> memberOf;
    std::vector<gid_t> listedIn;
    const char *said;
};

const RefusalCase refusalCases[] = {
    {"group the user is not in", S_IFCHR | 0660, 0, dialout, {}, {}, "crw-rw---- root dialout: you are not in group dialout"},
    {"group joined since logging in", S_IFCHR | 0660, 0, dialout, {}, {dialout},
     "crw-rw---- root dialout: you are in group dialout only after logging in again"},
    {"root's alone", S_IFCHR | 0600, 0, 0, {}, {}, "crw------- root root: only root"},
    {"group may only read", S_IFCHR | 0640, 0, dialout, {dialout}, {}, "crw-r----- root dialout: only root"},
    {"another user's", S_IFCHR | 0620, 1001, 1001, {}, {}, "crw--w---- bob bob: only bob and root"},
    {"nobody's bits", S_IFCHR | 0000, 0, 0, {}, {}, "c--------- root root: only root"},
    {"the mode grants it", S_IFCHR | 0666, 0, 0, {}, {},
     "crw-rw-rw- root root: refused beyond its mode, by an access list or a security module"},
    {"names the databases lack", S_IFCHR | 0660, 4242, 4343, {}, {}, "crw-rw---- 4242 4343: you are not in group 4343"},
    {"a plain file with set-id bits", S_IFREG | 06660, 0, dialout, {}, {},
     "-rwSrwS--- root dialout: you are not in group dialout"},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhatWouldGrantAccess) {
    const RefusalCase &c = GetParam();
    GivenAccounts accounts;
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

class DeviceNodeStatusTest : public ::testing::Test {
protected:
    HostTree tree;
    NamedAccounts names;

    void SetUp() override {
        // Others must reach the nodes for an unprivileged user to be refused by the node alone.
        chmod(tree.root().c_str(), 0755);
    }

    std::string node(const std::string &name, mode_t mode, uid_t owner = 0, gid_t group = 0) {
        tree.file("dev/" + name, "");
        const std::string path = tree.root() + "dev/" + name;
        if (chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path;
        if ((owner != geteuid() || group != getegid()) && chown(path.c_str(), owner, group) != 0)
            ADD_FAILURE() << "chown " << path;
        return path;
    }
};

TEST_F(DeviceNodeStatusTest, NodeTheUserMayOpenIsFree) {
    node("ttyUSB0", 0666, geteuid(), getegid());
    EXPECT_EQ(DeviceNodeStatus(tree.root(), &names).read("/dev/ttyUSB0").state, PortState::Free);
}

TEST_F(DeviceNodeStatusTest, NodeThatHasGoneIsUnknown) {
    node("ttyUSB0", 0666, geteuid(), getegid());
    std::filesystem::remove(tree.root() + "dev/ttyUSB0");
    EXPECT_EQ(DeviceNodeStatus(tree.root(), &names).read("/dev/ttyUSB0"), PortStatus{});
}

TEST_F(DeviceNodeStatusTest, PathsOutsideDevAreUnknown) {
    node("ttyUSB0", 0666, geteuid(), getegid());
    tree.rawLink("dev/ttyLINK", tree.root() + "dev/ttyUSB0");
    tree.file("etc/passwd", "");
    DeviceNodeStatus reader(tree.root(), &names);
    for (const char *path : {"\\\\.\\COM1", "/dev/", "/dev/..", "/dev/../etc/passwd", "/etc/passwd",
                             "/dev/ttyLINK", "dev/ttyUSB0"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(reader.read(path), PortStatus{});
    }
}

TEST_F(DeviceNodeStatusTest, UnprivilegedUserOutsideTheGroupIsDeniedWithTheGroupNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "making a node of another group and dropping to nobody needs root";
    node("ttyUSB0", 0660, 0, dialout);
    node("ttyUSB1", 0666, 0, dialout);
    DeviceNodeStatus reader(tree.root(), &names);
    std::optional<PortStatus> denied = inChild(becomeNobody, [&] { return reader.read("/dev/ttyUSB0"); });
    std::optional<PortStatus> open = inChild(becomeNobody, [&] { return reader.read("/dev/ttyUSB1"); });
    if (!denied || !open) GTEST_SKIP() << "this system refuses to drop to user " << nobody;
    EXPECT_EQ(denied->state, PortState::Denied);
    EXPECT_EQ(denied->access, "-rw-rw---- root dialout: you are not in group dialout");
    EXPECT_EQ(open->state, PortState::Free);
    EXPECT_EQ(open->access, std::nullopt);
}

TEST_F(DeviceNodeStatusTest, RootIsNeverDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "a root run needs root";
    const std::string path = node("ttyUSB0", 0000, nobody, nobody);
    DeviceNodeStatus reader(tree.root(), &names);
    // Bound by the modes, this root's access check refuses the node, so only
    // being root keeps it from being called denied.
    std::optional<PortStatus> status = inChild(becomeRootBoundByModes, [&] {
        if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, 0) == 0) return PortStatus{PortState::Busy, {}, "passed"};
        return reader.read("/dev/ttyUSB0");
    });
    if (!status) GTEST_SKIP() << "this system refuses to drop root's capabilities";
    EXPECT_EQ(status->state, PortState::Free) << status->access.value_or("");
    EXPECT_EQ(status->access, std::nullopt);
}

}  // namespace
