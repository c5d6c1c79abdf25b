// The program's entry: runs the updater on the command line that the
// platform's entry point hands over, on the system's own display.
#include "app/updater_app.h"
#include "core/run_log.h"
#include "core/text_utils.h"
#include "platform/entry_point.h"
#include "platform/window.h"

#ifndef TAMSA_SIGNED_ANSWERS
#define TAMSA_SIGNED_ANSWERS 0
#endif

namespace {
constexpr int EXIT_ANSWER_UNTRUSTED = 3;
}

int program_main(const std::wstring& command_line) {
    updater_app app;
    // Without a program directory there is no log file; the debug output still has every line.
    const std::string directory = module_dir();
    if (!directory.empty()) app.log_path = directory + "TamsaUpdate.log";
    app.signed_answers = TAMSA_SIGNED_ANSWERS != 0;
    app.windows_available = platform::select_display(platform::native_display());
    app.run(command_line);
    app.shutdown();
    stop_run_log();
    // The update service's answer could not be trusted (signed answers).
    return app.answer_untrusted ? EXIT_ANSWER_UNTRUSTED : 0;
}
