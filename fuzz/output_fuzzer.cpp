// SPDX-License-Identifier: MIT
// The output layer over record text of any bytes: the report lines that the
// window lists and the terminal shows, and the JSON of the same records. On
// every input: each line is one line of valid UTF-8 without a character that
// steers a terminal or a list, the report keeps its frame of seven lines a
// record, each field reads back as the record's text, and the JSON parses to
// that text with none of those characters raw, as an array and a line a record.
// The same holds for the long report with each port's identity and status
// (holders' command names and access notes being outside input too), and for
// the watch's lines, as text and as JSON Lines.
#include "fuzz_input.h"
#include "scan_checks.h"

#include "escaped_text.h"
#include "port_identity.h"
#include "port_report.h"
#include "record_text.h"
#include "utf8.h"
#include "status_report.h"
#include "watch_report.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Stated apart from the code under test: C0, DEL, C1, the bidirectional
// controls, and the line and paragraph separators.
bool mustNotShow(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// Valid UTF-8 (as the JSON parser below also insists), none of those characters.
void checkShowable(const std::string &text, const char *what) {
    if (utf8FromRecordText(text) != text) checkFailed(what, 1);
    Utf8Reader reader(text);
    char32_t c;
    std::string_view bytes;
    while (reader.next(c, bytes))
        if (mustNotShow(c)) checkFailed(what, static_cast<long long>(c));
}

void fill(char (&field)[128], const std::string &bytes) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes.data(), bytes.size() < sizeof field ? bytes.size() : sizeof field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput input(data, size);
    PortScan scan;
    scan.counted = input.below(2) ? 0 : 1;
    while (!input.empty() && scan.records.size() < 8) {
        ComInfo record;
        record.bUsbDevice = static_cast<int32_t>(input.dword());
        // A full field may lack its NUL: the report reads at most 128 bytes.
        for (char(*field)[128] :
             {&record.szPortName, &record.szFriendlyName, &record.szDevicePath, &record.szDescription})
            fill(*field, input.bytes(128));
        scan.records.push_back(record);
        ComIdentity identity;
        identity.nVendorId = static_cast<int32_t>(input.dword());
        identity.nProductId = static_cast<int32_t>(input.dword());
        identity.nInterfaceNumber = static_cast<int32_t>(input.dword());
        for (char(*field)[128] : {&identity.szSerialNumber, &identity.szManufacturer, &identity.szProduct,
                                  &identity.szLocation, &identity.szHardwareId})
            fill(*field, input.bytes(128));
        scan.identities.push_back(identity);
        PortStatus status;
        status.state = static_cast<PortState>(input.below(4));
        for (unsigned holders = input.below(3); holders > 0; --holders)
            status.holders.push_back({static_cast<int32_t>(input.dword()), input.bytes(64)});
        if (input.below(2)) status.access = input.bytes(128);
        scan.statuses.push_back(status);
    }

    PortScan plain = scan;
    plain.statuses.clear();  // the seven-line report, without status lines
    std::vector<std::string> lines = reportLines(plain);
    for (const std::string &line : lines) checkShowable(line, "a report line shows a hidden character");
    if (scan.counted == 0) {
        if (lines != std::vector<std::string>{"No Ports found!"}) checkFailed("no ports, other lines", lines.size());
    } else {
        if (lines.size() != 7 * scan.records.size() + 1 || lines.back() != "*** END ***")
            checkFailed("the report's frame is broken", lines.size());
        const char *labels[] = {"   Port = ", "   Name = ", "   Path = ", "   Desk = "};
        for (size_t r = 0; r < scan.records.size(); ++r) {
            const ComInfo &record = scan.records[r];
            const std::string *block = &lines[7 * r];
            const char(*fields[])[128] = {&record.szPortName, &record.szFriendlyName, &record.szDevicePath,
                                          &record.szDescription};
            if (block[0] != std::to_string(r + 1) + ". Port") checkFailed("a record's number line", r);
            for (int f = 0; f < 4; ++f) {
                if (block[1 + f].rfind(labels[f], 0) != 0) checkFailed("a field lost its label", f);
                std::string shown = block[1 + f].substr(std::strlen(labels[f]));
                if (unescapeDisplayText(shown) != utf8FromRecordText(recordField(*fields[f])))
                    checkFailed("a field does not read back as its text", f);
            }
            if (block[5] != "   USB = " + std::to_string(record.bUsbDevice) || !block[6].empty())
                checkFailed("a record's last lines", r);
        }
    }

    std::vector<JsonObject> objects;
    for (const ComInfo &record : scan.records) objects.push_back(portJson(record));
    for (size_t r = 0; r < scan.records.size(); ++r) {
        JsonObject withStatus = portJson(scan.records[r], scan.identities[r]);
        addStatusJson(withStatus, scan.statuses[r]);
        const std::string line = withStatus.compact();
        checkShowable(line, "a port's JSON with its status shows a hidden character raw");
        if (nlohmann::ordered_json::parse(line, nullptr, false).is_discarded())
            checkFailed("a port's JSON with its status does not parse", r);
    }
    std::vector<std::string> documents{jsonArray(objects)};
    for (const JsonObject &object : objects) {
        documents.push_back(object.compact());
        if (documents.back().find('\n') != std::string::npos) checkFailed("a JSON line of two lines", 0);
    }
    for (const std::string &document : documents) {
        // Line ends only where the array's layout puts them.
        for (size_t start = 0, end; start <= document.size(); start = end + 1) {
            end = document.find('\n', start);
            if (end == std::string::npos) end = document.size();
            checkShowable(document.substr(start, end - start), "JSON shows a hidden character raw");
        }
        nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(document, nullptr, false);
        if (parsed.is_discarded()) checkFailed("JSON that does not parse", document.size());
    }
    nlohmann::ordered_json ports = nlohmann::ordered_json::parse(documents[0]);
    if (ports.size() != scan.records.size()) checkFailed("JSON with another count of ports", ports.size());
    for (size_t r = 0; r < scan.records.size(); ++r) {
        const ComInfo &record = scan.records[r];
        const nlohmann::ordered_json &port = ports[r];
        if (port != nlohmann::ordered_json::parse(documents[1 + r])) checkFailed("a JSON line differs", r);
        if (port["port"] != utf8FromRecordText(recordField(record.szPortName)) ||
            port["name"] != utf8FromRecordText(recordField(record.szFriendlyName)) ||
            port["path"] != utf8FromRecordText(recordField(record.szDevicePath)) ||
            port["description"] != utf8FromRecordText(recordField(record.szDescription)) ||
            port["usb"] != (record.bUsbDevice != 0))
            checkFailed("JSON does not read back as the record", r);
    }
    for (const std::string &line : reportLines(scan, true))
        checkShowable(line, "a line of the long report shows a hidden character");
    const auto time = std::chrono::system_clock::time_point{};
    for (size_t r = 0; r < scan.records.size(); ++r) {
        const ComInfo &record = scan.records[r];
        const ComIdentity &identity = scan.identities[r];
        checkShowable(watchLine(watch::Change::Add, record, identity, time), "a watch line shows a hidden character");
        const watch::Port watched{record, identity, r < scan.names.size() ? scan.names[r] : PortNames{}, PortDriver{}};
        const std::string line = watchJsonLine(watch::Change::Remove, watched, time);
        checkShowable(line, "a JSON Lines entry shows a hidden character raw");
        nlohmann::ordered_json entry = nlohmann::ordered_json::parse(line, nullptr, false);
        if (entry.is_discarded()) checkFailed("a JSON Lines entry that does not parse", line.size());
        nlohmann::ordered_json port = nlohmann::ordered_json::parse(portJson(record, identity).compact());
        for (auto [key, field] : {std::pair{"serial_number", recordField(identity.szSerialNumber)},
                                  {"manufacturer", recordField(identity.szManufacturer)},
                                  {"product", recordField(identity.szProduct)},
                                  {"location", recordField(identity.szLocation)}}) {
            if (!port.contains(key)) continue;  // not every identity has every key
            if (field.empty() ? !port[key].is_null() : port[key] != utf8FromRecordText(field))
                checkFailed("an identity's JSON does not read back as its text", r);
        }
    }
    return 0;
}
