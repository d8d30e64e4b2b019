#include "port_report.h"

#include <cstdio>

PortScan scanPorts(int32_t verify) {
    PortScan scan;
    scan.counted = ComEnumPorts(nullptr, 0, verify);
    if (scan.counted <= 0) return scan;

    scan.records.resize(scan.counted);
    int32_t filled = ComEnumPorts(scan.records.data(), scan.counted, verify);
    // The count is only an estimate: ports may have gone since.
    scan.records.resize(filled < 0 ? 0 : filled);
    return scan;
}

std::vector<std::string> reportLines(const PortScan &scan) {
    std::vector<std::string> lines;
    if (scan.counted <= 0) {
        lines.emplace_back("No Ports found!");
        return lines;
    }

    // The longest line is a 10-character label before a 127-character field.
    char line[137 + 1];
    auto add = [&](const char *format, auto value) {
        std::snprintf(line, sizeof line, format, value);
        lines.emplace_back(line);
    };
    int position = 1;
    for (const ComInfo &record : scan.records) {
        add("%i. Port", position++);
        add("   Port = %s", record.szPortName);
        add("   Name = %s", record.szFriendlyName);
        add("   Path = %s", record.szDevicePath);
        add("   Desk = %s", record.szDescription);
        add("   USB = %i", static_cast<int>(record.bUsbDevice));
        lines.emplace_back("");
    }
    lines.emplace_back("*** END ***");
    return lines;
}
