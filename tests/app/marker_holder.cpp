// Test helper: holds the updater's single-instance marker until it is killed.
//   marker_holder [uid]   as the account uid when given (run as root)
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
    if (argc >= 2) {
        const auto account = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
        if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0) {
            std::printf("cannot become %s\n", argv[1]);
            return 3;
        }
    }
    platform::single_instance marker(L"Global\\TAMSA_UPDATER_2018");
    std::printf("%s\n", marker.held() ? "held" : "not held");
    std::fflush(stdout);
    for (;;) platform::sleep_ms(1000);
}
