#include "ports_command.h"

#include "port_report.h"
#include "record_text.h"

#include <string_view>

namespace {

const char usage[] =
    "usage: vestrel_ports [--verify] [--json]\n"
    "       vestrel_ports --help | --version\n"
    "\n"
    "Lists the serial ports of this machine, USB serial adapters included.\n"
    "\n"
    "  --verify   only ports free to use now. Each port is opened to find out,\n"
    "             which raises DTR and so resets a board that resets on DTR,\n"
    "             as opening any serial port does\n"
    "  --json     a JSON array, one object per port\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

struct Options {
    bool verify = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// Parsed by hand: the command must build for Windows as well, without getopt.
bool parse(int argc, const char *const argv[], Options &options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--verify")
            options.verify = true;
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--help")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else
            return false;
    }
    return true;
}

void writeJson(const PortScan &scan, std::ostream &out) {
    std::vector<JsonObject> ports;
    ports.reserve(scan.records.size());
    for (const ComInfo &record : scan.records) ports.push_back(portJson(record));
    out << jsonArray(ports) << '\n';
}

}  // namespace

int runPortsCommand(int argc, const char *const argv[], std::ostream &out, std::ostream &err, TextReport text) {
    Options options;
    if (!parse(argc, argv, options)) {
        err << usage;
        return 2;
    }
    if (options.help) {
        out << usage;
    } else if (options.version) {
        out << "vestrel_ports " VESTREL_VERSION "\n";
    } else {
        PortScan scan = scanPorts(options.verify ? 1 : 0);
        if (options.json) {
            writeJson(scan, out);
        } else {
            for (const std::string &line : reportLines(scan))
                out << (text == TextReport::Utf8 ? line : recordTextFromUtf8(line)) << '\n';
        }
    }
    // A report that did not reach its reader must not look like one that did.
    out.flush();
    return out ? 0 : 1;
}
