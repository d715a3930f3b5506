#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Progress and message log shared by one worker thread and the user interface. Every member but
// `running` waits at most 100 ms for the lock and otherwise skips its work. The log keeps at most
// maxMessages entries, so that a worker fed from the wire cannot grow it without bound: the last one
// kept is droppedNotice, which tells the reader that later messages were not kept.
class GUIProgress {
  public:
    GUIProgress() = default;
    GUIProgress(const GUIProgress&) = delete;
    GUIProgress& operator=(const GUIProgress&) = delete;

    void addMessage(const std::string& text);
    void setMax(std::int32_t value);
    void setPosition(std::int32_t value);
    std::int32_t messageCount();
    std::string message(std::int32_t index);
    // Every message from `first` on, under one lock (empty when the lock could not be had).
    std::vector<std::string> messagesFrom(std::int32_t first);
    std::int32_t max();
    std::int32_t position();

    // Set by whoever starts the work, cleared by the worker when done (or by the UI to stop a search).
    // A firmware update's flag belongs to the page alone: set while an image's worker runs.
    std::atomic<bool> running{false};

    static constexpr auto lockTimeout = std::chrono::milliseconds(100);
    // Well above the longest log of a normal run: a 32 MiB image logs one line per TFTP block (65,536).
    static constexpr std::size_t maxMessages = std::size_t{1} << 20;
    static constexpr const char* droppedNotice = "Too many messages: the following ones are not kept.";

  private:
    friend class GUIProgressLockHolder;  // tests hold the lock from another thread

    std::timed_mutex mutex;
    std::int32_t positionValue = 0;
    std::int32_t maxValue = 0;
    std::vector<std::string> messages;
};
