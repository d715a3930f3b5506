/*
 * Implements the progress record's accessors, each taking the timed mutex with a bounded wait.
 * When the wait runs out, a setter does nothing and a getter returns zero or empty. The worker
 * writes messages, maximum and position; the interface reads them by count, by index or as a tail.
 */
#include "net/GUIProgress.h"

#include <chrono>

void GUIProgress::addMessage(const std::string& text) {
    std::unique_lock lock(mutex, lockTimeout);
    if (!lock.owns_lock()) return;
    // With maxMessages at 2^20, entries 0 to 2^20−2 are real messages and entry 2^20−1 becomes
    // droppedNotice. A full log then discards every later message without a word.
    if (messages.size() + 1 < maxMessages) {
        messages.push_back(text);
    } else if (messages.size() + 1 == maxMessages) {
        messages.emplace_back(droppedNotice);
    }
}

void GUIProgress::setMax(std::int32_t value) {
    std::unique_lock lock(mutex, lockTimeout);
    if (lock.owns_lock()) maxValue = value;
}

void GUIProgress::setPosition(std::int32_t value) {
    std::unique_lock lock(mutex, lockTimeout);
    if (lock.owns_lock()) positionValue = value;
}

std::int32_t GUIProgress::messageCount() {
    std::unique_lock lock(mutex, lockTimeout);
    return lock.owns_lock() ? static_cast<std::int32_t>(messages.size()) : 0;
}

std::string GUIProgress::message(std::int32_t index) {
    std::unique_lock lock(mutex, lockTimeout);
    if (!lock.owns_lock() || index < 0 || static_cast<std::size_t>(index) >= messages.size()) return {};
    return messages[static_cast<std::size_t>(index)];
}

std::vector<std::string> GUIProgress::messagesFrom(std::int32_t first) {
    std::unique_lock lock(mutex, lockTimeout);
    if (!lock.owns_lock() || first < 0 || static_cast<std::size_t>(first) >= messages.size()) return {};
    // A reader that remembers how many messages it has shown can pass that count and receive only
    // newer ones. A first index at or past the end yields empty.
    return {messages.begin() + first, messages.end()};
}

std::int32_t GUIProgress::max() {
    std::unique_lock lock(mutex, lockTimeout);
    return lock.owns_lock() ? maxValue : 0;
}

std::int32_t GUIProgress::position() {
    std::unique_lock lock(mutex, lockTimeout);
    return lock.owns_lock() ? positionValue : 0;
}
