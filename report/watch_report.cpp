// SPDX-License-Identifier: MIT
#include "watch_report.h"

#include "port_identity.h"
#include "port_filter.h"
#include "port_report.h"
#include "record_text.h"

#include <cstdio>
#include <ctime>

namespace {

using std::chrono::system_clock;

const char *eventName(watch::Change event) {
    switch (event) {
    case watch::Change::Present: return "present";
    case watch::Change::Add: return "add";
    case watch::Change::Remove: return "remove";
    }
    return "";
}

char eventSign(watch::Change event) {
    return event == watch::Change::Present ? '=' : event == watch::Change::Add ? '+' : '-';
}

// The milliseconds of a time, also before 1970, where the division rounds the other way.
int millisecondsOf(system_clock::time_point time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

std::tm localTime(system_clock::time_point time) {
    std::time_t seconds = system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local{};
#ifdef _WIN32
    // The Windows C runtime keeps the result per thread.
    if (const std::tm *result = std::localtime(&seconds)) local = *result;
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

}  // namespace

std::string utcTimestamp(system_clock::time_point time) {
    auto days = std::chrono::floor<std::chrono::days>(time);
    std::chrono::year_month_day date(days);
    std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::milliseconds>(time - days));
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), millisecondsOf(time));
    return text;
}

std::string watchLine(watch::Change event, const ComInfo &record, const ComIdentity &identity,
                      system_clock::time_point time) {
    std::tm local = localTime(time);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d %c ", local.tm_hour, local.tm_min, local.tm_sec,
                  millisecondsOf(time), eventSign(event));
    std::string line = stamp + displayText(recordField(record.szPortName)) + "  " +
                       displayText(recordField(record.szFriendlyName)) + "  " +
                       displayText(recordField(record.szDevicePath));
    if (std::string hardwareId = identityHardwareId(identity); !hardwareId.empty())
        line += "  " + displayText(hardwareId);
    return line;
}

std::string watchJsonLine(watch::Change event, const watch::Port &port, system_clock::time_point time) {
    JsonObject line;
    line.addString("event", eventName(event))
        .addString("time", utcTimestamp(time))
        .addMembers(portJson(port.record, port.identity, port.names, port.driver));
    return line.compact();
}
