// sensorsim: a simulated sensor for the tool's tests and for trying the tool without hardware.
#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "sim/Sensor.h"
#include "sim/SimOptions.h"

int main(int argc, char** argv) {
    SimOptions options;
    try {
        options = parseSimOptions(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::fputs(error.what(), stderr);
        return 2;
    }
    if (options.showHelp) {
        std::fputs(simUsage().c_str(), stdout);
        return 0;
    }

    // Block the stop signals before any thread starts, so that every thread inherits the mask and only
    // sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Sensor sensor(options);
    if (!sensor.start()) {
        return 1;
    }
    std::puts("sensorsim: ready");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    sensor.stop();
    return 0;
}
