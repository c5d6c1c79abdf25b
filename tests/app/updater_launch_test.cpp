// Tests of the product's side of the launch: the command line that
// tools/product_kit builds is read back by the updater's own parser with
// exactly the values given, blanks and non-ASCII included, as one line
// (Windows) and through the sample product starting a program that reads
// its command line the way the updater does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "app/command_line_parser.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tools/product_kit/tamsa_updater_launch.h"

#ifdef _WIN32
#include "tools/product_kit/tamsa_updater_win32.h"
#endif

namespace {

struct launch_case {
    const char* name;
    tamsa_product::updater_launch launch;
};

const launch_case CASES[] = {
    {"plain", {"sample", "SampleProduct", "1.0.0", 49374, 12345678, "sample_product", "http://h/p.html"}},
    {"blanks", {"beta 2", "Sample Product", "1.0 rc", 7, 1, "my product.exe", "http://h/a b.html"}},
    {"non-ASCII", {"频道", "工具 Ünïcode", "2.0", 49374, 99, "工具.exe", "http://h/页.html"}},
    {"separators in values", {"a-b/c", "-prod=evil /ver:9", "1.0", 1, 2, "x=y:z", "http://h:8080/p?x=1&y=-z /w"}},
    {"blanks at the ends", {" lead", "trail ", "3.0", 1, 2, "", ""}},
};

std::map<std::string, std::string> expected_values(const tamsa_product::updater_launch& launch) {
    return {{"channel", launch.channel},
            {"prod", launch.product},
            {"ver", launch.version},
            {"quitmsgid", std::to_string(launch.quit_message)},
            {"hwnd", std::to_string(launch.window)},
            {"exename", launch.exe_name},
            {"url", launch.page_url}};
}

std::map<std::string, std::string> parsed_values(const std::wstring& line) {
    command_line_parser parser;
    (void)parser.parse(line);  // its result is always false
    std::map<std::string, std::string> values;
    for (const char* key : {"channel", "prod", "ver", "quitmsgid", "hwnd", "exename", "url"}) {
        values[key] = platform::wide_to_utf8(parser.get(platform::utf8_to_wide(key)));
    }
    return values;
}

TEST(updater_launch, one_line_reads_back_exactly) {
    for (const launch_case& c : CASES) {
        std::vector<std::string> words;
        ASSERT_TRUE(tamsa_product::updater_switches(c.launch, words)) << c.name;
        const std::string line = tamsa_product::join_switches(words);
        EXPECT_EQ(parsed_values(platform::utf8_to_wide(line)), expected_values(c.launch)) << c.name << "\n" << line;
    }
}

TEST(updater_launch, values_that_cannot_be_carried_are_refused) {
    for (const char* product : {"say \"hi\"", "two\nlines", "cr\r"}) {
        tamsa_product::updater_launch launch{"c", product, "1", 1, 1, "", ""};
        std::vector<std::string> words;
        EXPECT_FALSE(tamsa_product::updater_switches(launch, words)) << product;
    }
}

// The values the probe wrote: one "key=value" line each.
std::map<std::string, std::string> probe_values(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::map<std::string, std::string> got;
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) got[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return got;
}

std::vector<std::string> sample_product_args(const tamsa_product::updater_launch& l) {
    return {"--no-window",
            "--updater=" LAUNCH_PROBE_PATH,
            "--version=" + l.version,
            "--prod=" + l.product,
            "--channel=" + l.channel,
            "--url=" + l.page_url,
            "--quit-id=" + std::to_string(l.quit_message)};
}

#ifdef _WIN32
// Starts the program with each argument quoted whole (none holds a quote
// or ends in a backslash) and waits for its end; false when it did not end.
bool run_program(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) line += " \"" + arg + "\"";
    std::wstring wide_program;
    std::wstring wide_line;
    if (!tamsa_product::widen(program, wide_program) || !tamsa_product::widen(line, wide_line)) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(wide_program.c_str(), wide_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
        return false;
    }
    const bool ended = ::WaitForSingleObject(started.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended) (void)::TerminateProcess(started.hProcess, 1);  // a test that failed already
    (void)::CloseHandle(started.hThread);
    (void)::CloseHandle(started.hProcess);
    return ended;
}

bool set_probe_output(const std::string& path) {
    return ::SetEnvironmentVariableA("TAMSA_LAUNCH_PROBE_OUT", path.empty() ? nullptr : path.c_str()) != 0;
}
const char* const SAMPLE_PRODUCT_NAME = "sample_product.exe";
#else
bool run_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::child_process child;
    return child.start(argv) && child.wait_for_exit(10000);
}

bool set_probe_output(const std::string& path) {
    return path.empty() ? ::unsetenv("TAMSA_LAUNCH_PROBE_OUT") == 0
                        : ::setenv("TAMSA_LAUNCH_PROBE_OUT", path.c_str(), 1) == 0;
}
const char* const SAMPLE_PRODUCT_NAME = "sample_product";
#endif

// The sample product (X11: an argument list; Win32: one command line from
// the header) starts the probe as its updater; the probe reads its command
// line through the program's own entry point and parser.
TEST(updater_launch, sample_product_command_line_reads_back_exactly) {
    test_support::temp_dir dir;
    const std::string out = dir.file("probe.txt");
    ASSERT_TRUE(set_probe_output(out));
    for (const launch_case& c : CASES) {
        if (c.launch.exe_name.empty()) continue;  // the sample always names itself
        std::remove(out.c_str());
        ASSERT_TRUE(run_program(SAMPLE_PRODUCT_PATH, sample_product_args(c.launch))) << c.name;
        std::map<std::string, std::string> expected = expected_values(c.launch);
        expected["hwnd"] = "";  // no window
        expected["exename"] = SAMPLE_PRODUCT_NAME;
        EXPECT_EQ(probe_values(out), expected) << c.name;
    }
    ASSERT_TRUE(set_probe_output(""));
}

}  // namespace
