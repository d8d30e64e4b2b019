// The machine the programs run on when nothing else was installed: this
// Linux host, with its real serial ports.
#include "host_machine.h"

namespace win32 {

Machine &defaultMachine() {
    static HostMachine machine("/");
    return machine;
}

}  // namespace win32
