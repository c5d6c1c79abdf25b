// Test helper: an updater that only reads its command line, through the
// program's own entry point and parser, and writes the values it got (UTF-8,
// one "key=value" line each) to the file named by TAMSA_LAUNCH_PROBE_OUT.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/command_line_parser.h"
#include "platform/entry_point.h"
#include "platform/text.h"

int program_main(const std::wstring& command_line) {
    command_line_parser parser;
    (void)parser.parse(command_line);  // its result is always false
    const char* out = std::getenv("TAMSA_LAUNCH_PROBE_OUT");
    if (out == nullptr) return 2;
    std::FILE* file = std::fopen(out, "wb");
    if (file == nullptr) return 3;
    for (const wchar_t* key : {L"channel", L"prod", L"ver", L"quitmsgid", L"hwnd", L"exename", L"url"}) {
        std::fprintf(file, "%s=%s\n", platform::wide_to_utf8(key).c_str(),
                     platform::wide_to_utf8(parser.get(key)).c_str());
    }
    return std::fclose(file) == 0 ? 0 : 4;
}
