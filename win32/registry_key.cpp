// SPDX-License-Identifier: MIT
#include "machine.h"

#include "ascii.h"

namespace win32 {

// text/'s comparer under the name the machines know: they do not see text/.
bool equalsIgnoringCase(std::string_view a, std::string_view b) { return equalsIgnoringAsciiCase(a, b); }

std::string_view takeKeyName(std::string_view &path) {
    while (!path.empty()) {
        size_t cut = path.find('\\');
        std::string_view part = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
        if (!part.empty()) return part;
    }
    return {};
}

RegistryKey &RegistryKey::key(std::string_view path) {
    RegistryKey *node = this;
    for (std::string_view part = takeKeyName(path); !part.empty(); part = takeKeyName(path)) {
        auto found = const_cast<RegistryKey *>(node->findSubkey(part));
        if (!found) {
            node->subkeys.push_back(RegistryKey{std::string(part), {}, {}, false});
            found = &node->subkeys.back();
        }
        node = found;
    }
    return *node;
}

RegistryKey &RegistryKey::setBytes(std::string_view valueName, std::string_view bytes) {
    for (auto &value : values) {
        if (equalsIgnoringAsciiCase(value.name, valueName)) {
            value.data = bytes;
            return *this;
        }
    }
    values.push_back({std::string(valueName), std::string(bytes), REG_SZ});
    return *this;
}

RegistryKey &RegistryKey::setText(std::string_view valueName, std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\0');
    return setBytes(valueName, bytes);
}

const RegistryKey *RegistryKey::findSubkey(std::string_view subkeyName) const {
    for (auto &subkey : subkeys)
        if (equalsIgnoringAsciiCase(subkey.name, subkeyName)) return &subkey;
    return nullptr;
}

const RegistryValue *RegistryKey::findValue(std::string_view valueName) const {
    for (auto &value : values)
        if (equalsIgnoringAsciiCase(value.name, valueName)) return &value;
    return nullptr;
}

const GUID portsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID modemClass = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

RegistryKey portNameKey(std::string_view portName) {
    RegistryKey key;
    key.setText("PortName", portName);
    return key;
}

}  // namespace win32
