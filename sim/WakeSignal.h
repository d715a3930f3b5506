#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "sim/UniqueFd.h"

// An eventfd that ends a serving thread's poll at once: the thread polls fd(), stop() calls signal()
// and joins. It is never read, so one signal keeps it readable until it is closed.
class WakeSignal {
  public:
    // Opens a fresh eventfd (closing any earlier one); false when that fails (errno says why).
    bool open() {
        fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        return fd_.valid();
    }
    // Does nothing while closed.
    void signal() const {
        if (fd_.valid()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(fd_.get(), &one, sizeof one);
        }
    }
    void close() { fd_.reset(); }
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};
