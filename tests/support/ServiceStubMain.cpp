// fenra-service-stub: the tests' account and translation service, for trying
// the program by hand. It prints its root address (to put in the program's
// settings) and every mailed code, and runs until interrupted.
//
//     fenra-service-stub [--port N]

#include "support/AccountService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::cerr << "usage: fenra-service-stub [--port N]\n";
            return 2;
        }
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Before the service's threads start, so that they inherit the mask.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    fenra::test::AccountService service(port);
    if (service.port() == 0) {
        std::cerr << "fenra-service-stub: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    service.onMail([](const QString& email, const QString& code) {
        std::cout << "mail code for " << email.toStdString() << ": " << code.toStdString() << std::endl;
    });
    std::cout << "Fenra test service at " << service.rootUrl().toStdString() << "\n"
              << "Point the program at it in ~/.config/qerno/fenra.conf, then start the program:\n"
              << "    [user_info]\n"
              << "    serviceRootUrl=" << service.rootUrl().toStdString() << "\n"
              << "Accounts, codes and tokens live in memory until this stops (Ctrl+C)." << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
