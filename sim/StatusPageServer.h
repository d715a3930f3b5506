#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "sim/UniqueFd.h"
#include "sim/WakeSignal.h"

// The sensor's status web page: HTTP on the sensor's address, "/data.shtml" answers with the identity as
// it stands at that moment, every other path with 404. One request per connection (the answer closes it).
class StatusPageServer {
  public:
    struct Identity {
        std::string deviceName;
        std::uint32_t uid = 0;
        std::string fwVersion;  // as shown: four decimal numbers joined by "."
        std::int32_t itemNumber = 0;
        std::int32_t serialNumber = 0;
        std::uint16_t fAddress = 0;
    };

    // `identity` is asked afresh for every page served, from the serving thread.
    StatusPageServer(std::string address, std::uint16_t port, std::function<Identity()> identity);
    ~StatusPageServer();  // stops and joins
    StatusPageServer(const StatusPageServer&) = delete;
    StatusPageServer& operator=(const StatusPageServer&) = delete;

    // Binds address:port and serves on a thread of its own; false on failure (reason on stderr).
    bool start();
    void stop();  // prompt; joins; safe to call twice
    bool restartOn(const std::string& address);

    std::uint16_t port() const { return boundPort_.load(); }   // the bound port (useful with port 0)
    std::size_t pagesServed() const { return pages_.load(); }  // answers with the page so far

    // The page for an identity (names are escaped); exposed for tests.
    static std::string page(const Identity& identity);

  private:
    void serve(UniqueFd listener);

    std::string address_;
    const std::uint16_t requestedPort_;
    std::function<Identity()> identity_;
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<std::size_t> pages_{0};
    std::atomic<bool> stopping_{false};
    WakeSignal wake_;
    std::thread thread_;
};
