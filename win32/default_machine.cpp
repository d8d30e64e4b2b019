// The machine the programs run on when nothing else was installed.
#include "machine.h"

namespace win32 {

namespace {

// Until the host machine reads the Linux device tree: a Windows with no ports.
class EmptyMachine final : public Machine {
public:
    std::optional<WindowsVersion> windowsVersion() override { return WindowsVersion{}; }
    const RegistryKey &localMachine() override { return root; }
    std::vector<ComPortInterface> comPortInterfaces() override { return {}; }
    DWORD openDevice(const char *, DWORD, DWORD, intptr_t &) override { return ERROR_FILE_NOT_FOUND; }
    void closeDevice(intptr_t) override {}

private:
    RegistryKey root;
};

}  // namespace

Machine &defaultMachine() {
    static EmptyMachine machine;
    return machine;
}

}  // namespace win32
