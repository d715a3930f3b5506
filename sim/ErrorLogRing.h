#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The simulated sensor's error-log memory (0x1000..0x17FF) as a ring of pages, described in a small
// readable text and encoded here into the bytes a sensor keeps:
//
//   pagesize 256            bytes per page
//   pagecount 8             pages in the ring
//   headerlength 4          page-header bytes; the first two are the page's marker
//   pattern EEEETTVV        record layout: EEEETTVV, EEEEVVVV, ETTVVXXX, EVVVVXXX or ETTVVDXX
//   markers 0               0: current page B FF, oldest B S, used B 00
//                           1: current page C 00, oldest B 00, used F 00
//   page 6 oldest           the records below go to page 6 (current, oldest or used)
//   record 0x43 10 0        error field, then time and value (time patterns) or value;
//   record 0x01 20 -200     ETTVVDXX takes a fourth number, the spare byte (default 0)
//
// Numbers are decimal or 0x-hex; a negative value is stored as its two's complement; a value with a
// '.' is stored as an IEEE 754 single. Pages not named stay erased (all 0xFF), as do record slots
// after a page's last record. '#' starts a comment.
struct ErrorLogRingRecord {
    std::uint32_t error = 0;
    std::uint16_t time = 0;
    std::uint32_t value = 0;
    std::uint8_t spare = 0;
};

struct ErrorLogRingPage {
    enum class Mark { erased, used, oldest, current };
    Mark mark = Mark::erased;
    std::vector<ErrorLogRingRecord> records;
};

struct ErrorLogRing {
    static constexpr std::size_t memorySize = 2048;

    std::size_t pageSize = 0;
    std::size_t pageCount = 0;
    std::size_t headerLength = 2;
    std::string pattern;
    int markerMode = 0;
    std::vector<ErrorLogRingPage> pages;  // pageCount entries

    // Throws std::invalid_argument naming the line for a text that is no valid ring.
    static ErrorLogRing parse(const std::string& text);
    static ErrorLogRing load(const std::string& path);

    // Record size of the pattern: 8, 5 or 6 bytes.
    std::size_t recordSize() const;

    // The 2048 bytes of log memory; erased bytes beyond the last page.
    std::vector<std::uint8_t> memory() const;
};
