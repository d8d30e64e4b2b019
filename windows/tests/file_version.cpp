// SPDX-License-Identifier: MIT
// Reads a program's version resource through version.dll, as Explorer's file
// properties do, and prints it as "key<TAB>value" lines in UTF-8:
// "fixed" (FILEVERSION and PRODUCTVERSION as dotted numbers), "translation",
// then each string of the block that the translation names.
//   file_version.exe <program>
// Exits non-zero, naming the failed call, when the resource cannot be read.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print(const char *key, const std::wstring &value) {
    int size = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), utf8.data(), size, nullptr, nullptr);
    std::printf("%s\t%s\n", key, utf8.c_str());
}

int fail(const char *call) {
    std::fprintf(stderr, "file_version: %s failed: error %lu\n", call, GetLastError());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: file_version.exe <program>\n");
        return 2;
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) return fail("GetFileVersionInfoSizeW");
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, info.data())) return fail("GetFileVersionInfoW");

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) || length < sizeof *fixed)
        return fail("VerQueryValueW \\");
    std::printf("fixed\t%u.%u.%u.%u %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));

    // Explorer shows the strings of the first language and code page listed.
    WORD *translation = nullptr;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length) ||
        length < 2 * sizeof(WORD))
        return fail("VerQueryValueW \\VarFileInfo\\Translation");
    wchar_t block[32];
    swprintf(block, 32, L"%04x%04x", translation[0], translation[1]);
    print("translation", block);

    const std::string names[] = {"FileDescription",  "FileVersion", "InternalName",  "LegalCopyright",
                                 "OriginalFilename", "ProductName", "ProductVersion"};
    for (const std::string &name : names) {
        std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + std::wstring(name.begin(), name.end());
        wchar_t *value = nullptr;
        if (VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) && length > 0)
            print(name.c_str(), value);
    }
    return 0;
}
