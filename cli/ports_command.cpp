// SPDX-License-Identifier: MIT
#include "ports_command.h"

#include "missing_report.h"
#include "port_filter.h"
#include "port_identity.h"
#include "port_report.h"
#include "record_text.h"
#include "reserved_report.h"
#include "status_report.h"
#include "text_escaping.h"
#include "udev_rule.h"
#include "watch_command.h"

#include <getopt.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char usage[] =
    "usage: vestrel_ports [--verify] [--status] [--json | --long | --paths [--stable]] [filter ...]\n"
    "       vestrel_ports --missing [--json] [filter ...]\n"
    "       vestrel_ports --watch [--json] [--interval SECONDS] [filter ...]\n"
    "       vestrel_ports --reserved [--json]\n"
#ifndef _WIN32
    "       vestrel_ports --udev-rule NAME [filter ...]\n"
#endif
    "       vestrel_ports --help | --version\n"
    "\n"
    "Lists the serial ports of this machine, USB serial adapters included.\n"
    "\n"
    "  --verify        only ports free to use now. Each port is opened to find out,\n"
    "                  which raises DTR and so resets a board that resets on DTR,\n"
    "                  as opening any serial port does\n"
    "  --json          a JSON array, one object per port, with its USB identity\n"
    "  --long          the text report with each port's USB identity\n"
    "  --paths         only the path that opens each port, one a line\n"
    "  --stable        with --paths, the name that stays from boot to boot: the\n"
    "                  port's /dev/serial/by-id link, else its by-path link, else\n"
    "                  its node\n"
    "  --status        each port's status, found without opening it: free, busy\n"
    "                  (with the programs that hold it), denied (with why, and\n"
    "                  what would grant access) or unknown. On Windows from the\n"
    "                  handle table, counting the processes this account cannot\n"
    "                  see. With --verify, ports that do not open stay listed\n"
    "  --missing       the USB devices that look like serial adapters but have no\n"
    "                  port, each with the reason and what to do about it\n"
    "  --watch         run until interrupted: the ports present (=), then each port\n"
    "                  that arrives (+) or leaves (-), a line each, as it happens\n"
    "  --interval SECONDS\n"
    "                  how often --watch scans again in any case (default 2)\n"
    "  --reserved      Windows: each COM number Windows keeps in its COM Name\n"
    "                  Arbiter database, and what holds it: present (a port now),\n"
    "                  absent (an unplugged or stopped device) or stale (nothing),\n"
    "                  with how to free it. Nothing is changed\n"
#ifndef _WIN32
    "  --udev-rule NAME\n"
    "                  a udev rule that gives the one port the filters select the\n"
    "                  name /dev/NAME from now on, with where to put it\n"
#endif
    "  --help          this text (also -h)\n"
    "  --version       the program's version\n"
    "\n"
    "Filters, all of which a port must pass (exit status 1 when none does):\n"
    "  --usb           USB ports only\n"
    "  --vid HEX       USB vendor id, such as 0403\n"
    "  --pid HEX       USB product id, such as 6001\n"
    "  --serial TEXT   the device's whole serial number, in any letter case\n"
    "  --match TEXT    TEXT in the port name, display name, description, product,\n"
    "                  manufacturer, hardware id or interface name, in any letter\n"
    "                  case\n"
#ifndef _WIN32
    "\n"
    "A port of a group you are not in, such as\n"
    "   Status = denied\n"
    "   Access = crw-rw---- root dialout: you are not in group dialout\n"
    "opens once you are: sudo usermod -aG dialout $USER, then log in again.\n"
#endif
    ;

enum class Output { text, json, longText, paths };

struct Options {
    bool verify = false;
    bool status = false;
    bool help = false;
    bool version = false;
    Output output = Output::text;
    unsigned outputs = 0;  // which output options were given, a bit each
    bool watch = false;
    bool missing = false;
    bool reserved = false;
    bool stable = false;
    std::optional<std::string> udevRuleName;  // the link's name in /dev
    std::optional<std::chrono::milliseconds> interval;
    PortFilter filter;
};

// What a parse ends with: the options, or the message of what was wrong.
struct Parsed {
    bool ok = true;
    std::string message;  // one line that says what was wrong
};

// A period in seconds, to the millisecond: "2", "0.5". Short enough to be
// useful, long enough that the watch never scans without pause. Zeros that
// change nothing ("0002", "0.5000") are taken, however many.
std::optional<std::chrono::milliseconds> parseInterval(std::string_view text) {
    const long long longest = 86400000;
    auto digit = [&text](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    long long ms = 0;
    size_t i = 0;
    // Held just above the longest once past it, so that no number of digits overflows it.
    for (; digit(i); ++i) ms = ms > longest ? longest + 1 : ms * 10 + (text[i] - '0') * 1000;
    if (i == 0) return std::nullopt;
    if (i < text.size() && text[i] == '.')
        for (long long place = 100; digit(++i); place /= 10) {
            if (place == 0 && text[i] != '0') return std::nullopt;  // finer than a millisecond
            ms += (text[i] - '0') * place;
        }
    if (i != text.size()) return std::nullopt;
    if (ms < 100 || ms > longest) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// A word of the command line as the messages show it: it is the user's,
// but may hold anything a terminal acts on.
std::string quoted(const char *word) { return "'" + displayText(word) + "'"; }

// What the user typed for the option getopt_long reports by optopt: a short
// option's letter, or a long option's value in the table.
std::string optionName(const option *longOptions, int code) {
    for (const option *known = longOptions; known->name; ++known)
        if (known->val == code) return std::string("--") + known->name;
    return {'-', static_cast<char>(code)};
}

// The message for an option getopt_long refused: a value given to one that
// takes none, an unknown short option, a prefix of several long options, or
// an unknown long one. word is the word the parser stopped at, which for a
// run of short options ("-xy") is not the one refused.
std::string refusal(const option *longOptions, int code, const char *word) {
    if (code != 0) {
        for (const option *known = longOptions; known->name; ++known)
            if (known->val == code) return optionName(longOptions, code) + " takes no value, as in " + quoted(word);
        return "unknown option " + quoted(optionName(longOptions, code).c_str());
    }
    std::string_view typed = word ? word : "";
    std::string_view name = typed.substr(0, typed.find('='));
    std::vector<std::string> candidates;
    if (name.starts_with("--") && name.size() > 2)
        for (const option *known = longOptions; known->name; ++known)
            if (std::string_view(known->name).starts_with(name.substr(2)))
                candidates.push_back(std::string("--") + known->name);
    if (candidates.size() > 1) {
        std::string choices;
        for (size_t i = 0; i < candidates.size(); ++i)
            choices += (i == 0 ? "" : i + 1 == candidates.size() ? " or " : ", ") + candidates[i];
        return "option " + quoted(std::string(name).c_str()) + " is ambiguous: it could be " + choices;
    }
    return "unknown option " + quoted(word ? word : "?");
}

// What is wrong with options that each parsed, given together: nothing when
// they make one command.
std::optional<std::string> combinationFault(const Options &options) {
    const bool longText = options.output == Output::longText, paths = options.output == Output::paths;
    if (options.outputs & (options.outputs - 1)) return "--json, --long and --paths each choose the output: give one";
    if (options.udevRuleName &&
        (options.verify || options.status || options.watch || options.missing || options.stable || options.outputs != 0))
        return "--udev-rule prints a rule for one port; it takes only the filters that choose it";
    if (options.interval && !options.watch) return "--interval is the period of --watch, and goes only with it";
    // Verifying opens every port at every rescan, which would reset a board on DTR every period.
    if (options.watch && (options.verify || options.status || options.missing || options.stable || longText || paths))
        return "--watch prints its own lines, as text or with --json; it takes no --verify, --status, --long, "
               "--paths, --stable or --missing";
    if (options.missing && (options.verify || options.status || options.stable || longText || paths))
        return "--missing reports devices, as text or with --json; it takes no --verify, --status, --long, --paths "
               "or --stable";
    if (options.reserved && (options.verify || options.status || options.missing || options.watch || options.stable ||
                             options.udevRuleName || longText || paths || !options.filter.empty()))
        return "--reserved lists COM numbers, as text or with --json; it takes no other option";
    if (options.stable && !paths) return "--stable chooses the paths of --paths, and goes only with it";
    if (options.status && paths) return "--status shows in the report or in JSON, which --paths leaves out: give one of them";
    return std::nullopt;
}

Parsed parse(int argc, const char *const argv[], Options &options) {
    // Above every char, so that no short option's optopt reads as a long one.
    enum { verifyOption = 256, statusOption, jsonOption, longOption, pathsOption, usbOption, vidOption, pidOption, serialOption,
           matchOption, helpOption, versionOption, watchOption, intervalOption, missingOption, stableOption,
           udevRuleOption, reservedOption };
    static const option longOptions[] = {
        {"verify", no_argument, nullptr, verifyOption}, {"status", no_argument, nullptr, statusOption},
        {"json", no_argument, nullptr, jsonOption},
        {"long", no_argument, nullptr, longOption},     {"paths", no_argument, nullptr, pathsOption},
        {"usb", no_argument, nullptr, usbOption},       {"vid", required_argument, nullptr, vidOption},
        {"pid", required_argument, nullptr, pidOption}, {"serial", required_argument, nullptr, serialOption},
        {"match", required_argument, nullptr, matchOption}, {"help", no_argument, nullptr, helpOption},
        {"version", no_argument, nullptr, versionOption}, {"watch", no_argument, nullptr, watchOption},
        {"interval", required_argument, nullptr, intervalOption}, {"missing", no_argument, nullptr, missingOption},
        {"stable", no_argument, nullptr, stableOption}, {"udev-rule", required_argument, nullptr, udevRuleOption},
        {"reserved", no_argument, nullptr, reservedOption}, {nullptr, 0, nullptr, 0}};

    // getopt_long may reorder the pointers it is given: it gets a copy.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) args.push_back(const_cast<char *>(argv[i]));
#ifdef _WIN32
    // Windows programs answer /? with their usage.
    static char help[] = "--help";
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "/?") == 0) args[i] = help;
#endif
    args.push_back(nullptr);
    // The parser keeps its place in globals: 0 starts it afresh, in glibc and
    // in mingw-w64 alike, for a command that runs more than once in a process.
    optind = 0;
    opterr = 0;  // the messages below say what went wrong, not the parser

    Parsed parsed;
    auto fail = [&parsed](std::string message) {
        if (parsed.ok) parsed = {false, "vestrel_ports: " + message + "\n"};
    };
    auto usbId = [&fail](const char *name, std::optional<int32_t> &id) {
        id = parseUsbId(optarg);
        if (!id) fail(std::string(name) + " wants a USB id of 1 to 4 hex digits, such as 0403, not \"" + displayText(optarg) + "\"");
    };
    // An option given twice is the same as once: each output is a bit.
    auto chooseOutput = [&options](Output output) {
        options.output = output;
        options.outputs |= 1u << static_cast<unsigned>(output);
    };
    for (int c; (c = getopt_long(argc, args.data(), ":h", longOptions, nullptr)) != -1;) {
        switch (c) {
        case verifyOption: options.verify = true; break;
        case statusOption: options.status = true; break;
        case jsonOption: chooseOutput(Output::json); break;
        case longOption: chooseOutput(Output::longText); break;
        case pathsOption: chooseOutput(Output::paths); break;
        case usbOption: options.filter.usbOnly = true; break;
        case vidOption: usbId("--vid", options.filter.vendorId); break;
        case pidOption: usbId("--pid", options.filter.productId); break;
        case serialOption: options.filter.serialNumber = optarg; break;
        case matchOption: options.filter.match = optarg; break;
        case 'h':
        case helpOption: options.help = true; break;
        case versionOption: options.version = true; break;
        case watchOption: options.watch = true; break;
        case missingOption: options.missing = true; break;
        case stableOption: options.stable = true; break;
        case reservedOption: options.reserved = true; break;
        case udevRuleOption:
#ifdef _WIN32
            fail("--udev-rule writes a rule for Linux's udev; Windows keeps a device's COM name by itself");
#else
            if (std::optional<std::string> problem = udevLinkNameProblem(optarg))
                fail("--udev-rule \"" + displayText(optarg) + "\": " + *problem);
            options.udevRuleName = optarg;
#endif
            break;
        case intervalOption:
            options.interval = parseInterval(optarg);
            if (!options.interval)
                fail("--interval wants seconds from 0.1 to 86400, such as 5 or 0.5, not \"" + displayText(optarg) + "\"");
            break;
        case ':':
            fail(displayText(optionName(longOptions, optopt)) + " wants a value");
            break;
        default:
            fail(refusal(longOptions, optopt, args[optind - 1]));
            break;
        }
    }
    if (optind < argc) fail("unexpected " + quoted(args[optind]) + ": the command takes options only");
    if (!parsed.ok) return parsed;
    if (std::optional<std::string> fault = combinationFault(options)) fail(*fault);
    return parsed;
}

// A line of a text report, in the encoding its reader takes.
void writeLine(TextOutput &out, TextReport text, const std::string &line) {
    out << (text == TextReport::Utf8 ? line : recordTextFromUtf8(line)) << '\n';
}

void writeJson(const PortScan &scan, TextOutput &out) {
    std::vector<JsonObject> ports;
    ports.reserve(scan.records.size());
    const bool identities = scan.identities.size() == scan.records.size();
    const bool names = scan.names.size() == scan.records.size();
    const bool drivers = scan.drivers.size() == scan.records.size();
    const bool statuses = !scan.statuses.empty() && scan.statuses.size() == scan.records.size();
    for (size_t i = 0; i < scan.records.size(); ++i) {
        ports.push_back(identities ? portJson(scan.records[i], scan.identities[i], names ? scan.names[i] : PortNames{},
                                              drivers ? scan.drivers[i] : PortDriver{})
                                   : portJson(scan.records[i]));
        if (statuses) addStatusJson(ports.back(), scan.statuses[i]);
    }
    out << jsonArray(ports) << '\n';
}

// The path a program opens a port by, or with stable, the name that stays
// from boot to boot where the system made one. A name that would not show as
// itself (a control character in it) is no path to give: the next is.
std::string pathToShow(const PortScan &scan, size_t i, bool stable) {
    if (stable && i < scan.names.size())
        for (const std::optional<std::string> &name : {scan.names[i].byId, scan.names[i].byPath})
            if (name && escapeForDisplay(*name) == *name) return *name;
    return displayText(openingPath(scan.records[i]));
}

int runMissing(PortSource &source, const Options &options, TextOutput &out, TextOutput &err, TextReport text) {
    MissingSearch search = source.missingDevices();
    // As for the listing: "No missing devices found." would tell a machine
    // whose devices were all looked at.
    if (search.failure) {
        err << "vestrel_ports: cannot read the device tree (" << displayText(*search.failure) << ")\n";
        return 3;
    }
    std::vector<MissingDevice> devices;
    for (MissingDevice &device : search.devices)
        if (options.filter.accepts(device)) devices.push_back(std::move(device));
    if (options.output == Output::json) {
        std::vector<JsonObject> objects;
        for (const MissingDevice &device : devices) objects.push_back(missingJson(device));
        out << jsonArray(objects) << '\n';
    } else {
        for (const std::string &line : missingLines(devices)) writeLine(out, text, line);
    }
    // Nothing missing is the good answer: no status says otherwise.
    return out.flush() ? 0 : 1;
}

// The COM numbers the system keeps, and what holds each; a system that keeps
// none refuses, as for a wrong command line.
int runReserved(PortSource &source, const Options &options, TextOutput &out, TextOutput &err, TextReport text) {
    std::optional<ReservedSearch> search = source.reservedNumbers();
    if (!search) {
        err << "vestrel_ports: --reserved reads Windows' COM Name Arbiter database (ComDB); Linux keeps none\n";
        return 2;
    }
    if (search->failed) {
        err << "vestrel_ports: cannot read the COM Name Arbiter's database (ComDB) or the devices\n";
        return 3;
    }
    if (options.output == Output::json) {
        std::vector<JsonObject> objects;
        for (const ReservedNumber &number : search->numbers) objects.push_back(reservedJson(number));
        out << jsonArray(objects) << '\n';
    } else {
        for (const std::string &line : reservedLines(search->numbers)) writeLine(out, text, line);
    }
    return out.flush() ? 0 : 1;
}

// The rule for the one port the filters select, told apart from the other
// ports present. No port is status 1, as for a filter that passes none; any
// other refusal is the command line's, status 2.
int runUdevRule(PortSource &source, const Options &options, TextOutput &out, TextOutput &err) {
    PortScan present = source.scan({.identity = true});
    if (present.failure) {
        err << "vestrel_ports: cannot read the device tree (" << displayText(*present.failure) << ")\n";
        return 3;
    }
    const PortScan selected = options.filter.empty() ? present : filteredScan(present, options.filter);
    UdevRule rule = udevRule(*options.udevRuleName, selected, present);
    if (rule.noPort) {
        err << (options.filter.empty() ? "vestrel_ports: --udev-rule found no port to name\n"
                                       : "vestrel_ports: --udev-rule found no port that passes the filters\n");
        return 1;
    }
    if (!rule.refusal.empty()) {
        err << "vestrel_ports: " << rule.refusal << '\n';
        return 2;
    }
    out << rule.text;
    return out.flush() ? 0 : 1;
}

// A person watching a terminal is told what the watch does, as with nothing
// present it prints nothing until a port comes and would look hung.
int runWatch(PortSource &source, const Options &options, TextOutput &out, TextOutput &err, TextReport text,
             bool (*onTerminal)()) {
    WatchRequest request;
    request.json = options.output == Output::json;
    request.text = text;
    if (options.interval) request.interval = *options.interval;
    request.filter = options.filter;
    if (onTerminal && onTerminal()) {
        err << "vestrel_ports: watching the serial ports: a line for each that is here, comes or goes; Ctrl-C stops\n";
        err.flush();
    }
    return runWatchCommand(source, request, out);
}

// The ports, filtered, in the output chosen.
int runListing(PortSource &source, const Options &options, TextOutput &out, TextOutput &err, TextReport text,
               bool (*onTerminal)()) {
    // Only what is shown or filtered on asks for the identity: the plain
    // report costs what it always cost. A status's remedy may name the
    // device's ids.
    const bool identity = options.output == Output::json || options.output == Output::longText ||
                          options.stable || options.status || options.filter.needsIdentity();
    // A status is looked up only where it is shown, and then a port that
    // fails verification stays, to show why.
    const bool status = options.status;
    // The driver's facts are read only where they are shown.
    const bool drivers = options.output == Output::json || options.output == Output::longText;
    PortScan scan =
        source.scan({.verify = options.verify, .keepUnopened = status, .identity = identity, .drivers = drivers});
    // A device tree that could not be read has no answer to give: saying
    // "No Ports found!" would tell a machine without ports.
    if (scan.failure) {
        err << "vestrel_ports: cannot read the device tree (" << displayText(*scan.failure) << ")\n";
        return 3;
    }
    bool nothingMatched = false;
    if (!options.filter.empty()) {
        scan = filteredScan(scan, options.filter);
        nothingMatched = scan.records.empty();
    }
    if (status) {
        std::vector<std::string> paths, names;
        for (const ComInfo &record : scan.records) {
            paths.emplace_back(recordField(record.szDevicePath));
            names.emplace_back(recordField(record.szPortName));
        }
        scan.statuses = source.statuses(paths, names, scan.openErrors.empty() ? nullptr : scan.openErrors.data());
    }
    switch (options.output) {
    case Output::json: writeJson(scan, out); break;
    case Output::paths:
        for (size_t i = 0; i < scan.records.size(); ++i) writeLine(out, text, pathToShow(scan, i, options.stable));
        break;
    case Output::text:
    case Output::longText:
        for (const std::string &line : reportLines(scan, options.output == Output::longText)) writeLine(out, text, line);
        // A person looking for a port that is not there is told where to look.
        if (onTerminal && onTerminal()) {
            size_t missing = 0;
            for (const MissingDevice &device : source.missingDevices().devices) missing += options.filter.accepts(device);
            if (missing > 0)
                err << "vestrel_ports: " << std::to_string(missing)
                    << (missing == 1 ? " USB device looks like a serial adapter but has no port"
                                     : " USB devices look like serial adapters but have no port")
                    << ": see vestrel_ports --missing\n";
        }
        break;
    }
    // Ports that are there but none of which opened read as no ports at
    // all: a person is told, and where to find out why.
    if (options.verify && !status && scan.records.empty() && onTerminal && onTerminal()) {
        PortScan unverified = source.scan({.identity = options.filter.needsIdentity()});
        if (!unverified.failure && !options.filter.empty()) unverified = filteredScan(unverified, options.filter);
        const size_t present = unverified.failure ? 0 : unverified.records.size();
        if (present > 0)
            err << "vestrel_ports: " << std::to_string(present)
                << (present == 1 ? " port is here but did not open" : " ports are here but none opened")
                << ": vestrel_ports --status tells why\n";
    }
    // A report that did not reach its reader must not look like one that did.
    if (!out.flush()) return 1;
    return nothingMatched ? 1 : 0;
}

}  // namespace

int runPortsCommand(PortSource &source, int argc, const char *const argv[], TextOutput &out, TextOutput &err,
                    TextReport text, bool (*onTerminal)()) {
    Options options;
    Parsed parsed = parse(argc, argv, options);
    if (!parsed.ok) {
        err << parsed.message << "Try 'vestrel_ports --help'\n";
        return 2;
    }
    if (options.help) {
        out << usage;
    } else if (options.version) {
        out << "vestrel_ports " VESTREL_VERSION "\n";
    } else if (options.missing) {
        return runMissing(source, options, out, err, text);
    } else if (options.reserved) {
        return runReserved(source, options, out, err, text);
    } else if (options.udevRuleName) {
        return runUdevRule(source, options, out, err);
    } else if (options.watch) {
        return runWatch(source, options, out, err, text, onTerminal);
    } else {
        return runListing(source, options, out, err, text, onTerminal);
    }
    return out.flush() ? 0 : 1;
}
