/*
 * Checks the CRC routines from ui/Crc.h. It covers their table entries, crc32 check values over
 * the nine ASCII digits in forward mode 'g' and backward mode 'y', and the rule that a zero length
 * or an unknown mode returns the start value without reading. It also checks crc16 and its step
 * function. crc32 takes a length, a start value, a pointer and a mode character. crc16 takes a
 * pointer and the index of the last byte, not a count.
 */
#include <QTest>
#include <array>
#include <cstdint>
#include <vector>

#include "UiTestSupport.h"
#include "ui/Crc.h"

namespace {
// The nine ASCII digits '1' to '9', the usual input for CRC check values; most cases share this
// array.
const std::array<std::uint8_t, 9> digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}

class CrcTest : public QObject {
    Q_OBJECT
  private slots:
    void tablesHoldTheirDocumentedEntries() {
        QCOMPARE(crc32Table[0], 0x00000000u);
        QCOMPARE(crc32Table[1], 0xF4ACFB13u);
        QCOMPARE(crc32Table[2], 0x1DF50D35u);
        QCOMPARE(crc32Table[3], 0xE959F626u);
        QCOMPARE(crc32Table[4], 0x3BEA1A6Au);
        QCOMPARE(crc32Table[255], 0x993B68F9u);
        QCOMPARE(crc16Table[0], std::uint16_t{0x0000});
        QCOMPARE(crc16Table[1], std::uint16_t{0x1021});
        QCOMPARE(crc16Table[2], std::uint16_t{0x2042});
        QCOMPARE(crc16Table[3], std::uint16_t{0x3063});
        QCOMPARE(crc16Table[255], std::uint16_t{0x1EF0});
    }

    void crc32CheckValuesOverTheNineDigits_data() {
        QTest::addColumn<char>("mode");
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("forward from 0") << 'g' << 0u << 0x6C9F84A8u;
        QTest::newRow("backward from 0") << 'y' << 0u << 0x68B9A79Au;
        QTest::newRow("forward from all ones") << 'g' << 0xFFFFFFFFu << 0xC683B9E5u;
    }
    void crc32CheckValuesOverTheNineDigits() {
        QFETCH(char, mode);
        QFETCH(quint32, start);
        QFETCH(quint32, expected);
        QCOMPARE(crc32(9, start, digits.data(), mode), expected);
    }

    void backwardModeEqualsForwardOverReversedBytes() {
        const std::array<std::uint8_t, 9> reversed{'9', '8', '7', '6', '5', '4', '3', '2', '1'};
        // Mode 'y' walks the bytes from last to first. It therefore matches forward mode over the
        // reversed digits, and over a palindrome the two modes agree for any start, here 7.
        QCOMPARE(crc32(9, 0, digits.data(), 'y'), crc32(9, 0, reversed.data(), 'g'));
        const std::array<std::uint8_t, 5> palindrome{'a', 'b', 'c', 'b', 'a'};
        QCOMPARE(crc32(5, 7, palindrome.data(), 'y'), crc32(5, 7, palindrome.data(), 'g'));
    }

    void emptyInputOrUnknownModeReturnsStartUnread() {
        // A zero length returns the start for every mode. Modes are case-sensitive, so 'G' is
        // unknown and the start comes back unchanged.
        for (char mode : {'g', 'y', 'x'}) QCOMPARE(crc32(0, 0x12345678u, nullptr, mode), 0x12345678u);
        // An unknown mode must not read: a null pointer with a length would crash if it did.
        QCOMPARE(crc32(100, 0xCAFEF00Du, nullptr, 'G'), 0xCAFEF00Du);
    }

    void oneByteFromZeroIsItsTableEntry() {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            // From a start of 0, the CRC of a single byte is exactly the table entry at that byte,
            // which ties the table to the routine for all 256 values.
            QCOMPARE(crc32(1, 0, &byte, 'g'), crc32Table[byte]);
        }
    }

    void calculatorValuesOfTheFiveFormats() {
        // These decimal numbers are crc32Table[0] to [4] from the first test, written in decimal.
        // The index byte itself is the one-byte input.
        const std::uint32_t expected[] = {0u, 4104977171u, 502598965u, 3914987046u, 1005197930u};
        for (std::uint8_t index = 0; index < 5; ++index) QCOMPARE(crc32(1, 0, &index, 'g'), expected[index]);
    }

    void crc16IsXmodemAndCoversLastInclusive() {
        // The length argument is the last index, so 8 covers all nine digits and 0 still covers
        // one byte. 0x31C3, from a zero start over '123456789', is the CRC-16/XMODEM check value.
        QCOMPARE(crc16(digits.data(), 8), std::uint16_t{0x31C3});
        const std::uint8_t one = '1';
        QCOMPARE(crc16(&one, 0), crc16Step(0, one));
    }

    void crc16StepAppliedInOrder() {
        std::uint16_t fromZero = 0;
        std::uint16_t fromOnes = 0xFFFF;
        for (std::uint8_t byte : digits) {
            fromZero = crc16Step(fromZero, byte);
            fromOnes = crc16Step(fromOnes, byte);
        }
        QCOMPARE(fromZero, std::uint16_t{0x31C3});
        // 0x29B1 is the CRC-16/CCITT-FALSE check value, which differs from XMODEM only in starting
        // at 0xFFFF. This shows that crc16Step carries any start value.
        QCOMPARE(fromOnes, std::uint16_t{0x29B1});
        std::vector<std::uint8_t> data(300);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        std::uint16_t reg = 0;
        for (std::uint8_t byte : data) reg = crc16Step(reg, byte);
        // Over 300 bytes of i*7+3 wrapping at 256, stepping each byte from 0 must equal crc16
        // called with size-1 as the last index.
        QCOMPARE(crc16(data.data(), static_cast<std::uint32_t>(data.size() - 1)), reg);
    }
};

STELVANE_UI_TEST_MAIN(CrcTest)
#include "CrcTest.moc"
