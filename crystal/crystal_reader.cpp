// The crystal file is one stream of fields separated by whitespace; line
// breaks mean nothing of their own. The fields, in order: the atom count;
// for each atom x, y, z and its element word; then the cell periods along x
// and z. Nothing after them is read.
//
// Field grammar. Each field skips whitespace (tab, LF, VT, FF, CR, space;
// nothing else), then takes the longest run of bytes its grammar accepts,
// leaving the first byte that cannot continue it for the next field:
//   integer  [+-]? digit+                       decimal only: 010 is ten
//   real     [+-]? mantissa ([eE] [+-]? digit+)?
//            mantissa = digit+ ("." digit*)? | "." digit+
//   word     every byte up to the next whitespace or the end of the data
// An "e" or "E" right after a mantissa always starts an exponent, so "0Er"
// is a bad real, while "0 Er" is the real 0 and the word Er.
//
// The C library's number readers are not used: they follow the locale (the
// decimal point), accept more than this grammar (hexadecimal, inf, nan,
// leading blanks after a sign) and need the whole number in memory, while
// here the file is streamed through a fixed buffer and a number may be of
// any length. A real that lies whole in the buffer is read where it lies
// (crystal/real_number.h: exact integer and float steps where they settle
// it, else std::from_chars, which knows no locale), and one that the buffer
// cuts is built up digit by digit.
//
// Conditions. The read is good, ended (a field ran into the end of the data)
// or failed (a field did not match its grammar, or found no data at all).
// Ended and failed are sticky: once either is set, every further field fails
// at once without reading. A field that fails stores nothing, so every field
// from the first failure on keeps its start value.
//
// A read error is none of these: it is not the end of the data, and the
// fields before it are not known to be the file's. It stops the reading like
// an end, and the whole read is then reported as failed, wherever the error
// fell, also after the last field got its value.
#include "crystal/crystal_reader.h"

#include "crystal/real_number.h"
#include "text/text_source.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tilegrid {
namespace {

constexpr int EndOfData = -1;

// Tab, LF, VT, FF, CR (9 to 13) and space (32), by byte.
struct WhitespaceTable {
    bool byte[256];
};

constexpr WhitespaceTable makeWhitespace() {
    WhitespaceTable table{};
    for (int byte = 9; byte <= 13; ++byte) table.byte[byte] = true;
    table.byte[static_cast<unsigned char>(' ')] = true;
    return table;
}

constexpr WhitespaceTable Whitespace = makeWhitespace();

bool isWhitespace(unsigned char byte) { return Whitespace.byte[byte]; }

bool isDigit(int byte) { return byte >= '0' && byte <= '9'; }

// A read position in a byte source, refilled through a fixed buffer. The
// buffer's bytes are always followed by eight NULs that are not theirs, so
// that a loop over bytes that a NUL ends need not also watch the end.
class Cursor {
public:
    explicit Cursor(ByteSource& source) : source_(source) { std::memset(buffer_, 0, Padding); }
    // It points into its own buffer.
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // The next byte, or EndOfData; it stays unread.
    int peek() {
        if (at_ == end_ && !refill()) return EndOfData;
        return static_cast<unsigned char>(*at_);
    }
    void advance() { ++at_; }
    void advance(std::size_t count) { at_ += count; }

    // Skips whitespace and peeks at the byte after it, or EndOfData.
    int skipWhitespace() {
        // Fields are mostly one blank apart. A byte above the space is no
        // whitespace, and no NUL after the buffer's bytes either.
        if (isWhitespace(static_cast<unsigned char>(at_[0])) && static_cast<unsigned char>(at_[1]) > ' ') {
            return static_cast<unsigned char>(*++at_);
        }
        for (;;) {
            const char* at = at_;
            while (isWhitespace(static_cast<unsigned char>(*at))) ++at;  // a NUL stops it
            at_ = at;
            if (at != end_) return static_cast<unsigned char>(*at);
            if (!refill()) return EndOfData;
        }
    }

    // Takes the bytes up to the next whitespace or the end of the data,
    // keeping the first two in `kept`, which holds `count` already. The read
    // position is at the word's first byte, which is no whitespace.
    void takeWord(char (&kept)[3], int& count) {
        if (count == 0 && end_ - at_ > 2) {
            // The element symbols: one or two bytes, and whitespace after them.
            if (isWhitespace(static_cast<unsigned char>(at_[1]))) {
                kept[count++] = *at_++;
                return;
            }
            if (isWhitespace(static_cast<unsigned char>(at_[2]))) {
                kept[count++] = *at_++;
                kept[count++] = *at_++;
                return;
            }
        }
        for (;;) {
            const char* at = at_;
            for (; at != end_ && !isWhitespace(static_cast<unsigned char>(*at)); ++at) {
                if (count < 2) kept[count++] = *at;
            }
            at_ = at;
            if (at != end_ || !refill()) return;
        }
    }

    // The bytes in the buffer from the read position on, followed by eight
    // NULs that are not theirs; nothing is read from the source for them.
    std::string_view buffered() const { return {at_, static_cast<std::size_t>(end_ - at_)}; }

    // True once a read of the source has failed; the data then ends there.
    bool readFailed() const { return readFailed_; }

private:
    bool refill() {
        if (exhausted_) return false;
        const ReadResult read = source_.readSome(buffer_, sizeof buffer_ - Padding);
        readFailed_ = read.failed;
        const std::size_t filled = read.failed ? 0 : read.size;
        std::memset(buffer_ + filled, 0, Padding);
        at_ = buffer_;
        end_ = buffer_ + filled;
        exhausted_ = filled == 0;
        return !exhausted_;
    }

    static constexpr std::size_t Padding = 8;
    ByteSource& source_;
    char buffer_[16 * 1024 + Padding];
    const char* at_ = buffer_;
    const char* end_ = buffer_;
    bool exhausted_ = false;
    bool readFailed_ = false;
};

// The read condition as flags of one byte, so that a field tells a good read
// by one test: no flag is good.
struct ReadCondition {
    static constexpr std::uint8_t Ended = 1;
    static constexpr std::uint8_t Failed = 2;
    std::uint8_t flags = 0;
};

// Reads the fields of the grammar above from a cursor, keeping the read
// condition. Each field function returns true only when the field got a
// value.
class FieldReader {
public:
    explicit FieldReader(ByteSource& source) : cursor_(source) {}

    // The value of the digits, saturated beyond the 32-bit range; the sign is
    // applied.
    bool readInteger(std::int64_t& value) {
        if (!beginField()) return false;
        const bool negative = takeSign();
        if (!isDigit(peekNoting())) return fail();
        std::int64_t magnitude = 0;
        for (int byte = peekNoting(); isDigit(byte); byte = peekNoting()) {
            if (magnitude <= IntegerLimit) magnitude = magnitude * 10 + (byte - '0');
            cursor_.advance();
        }
        value = negative ? -magnitude : magnitude;
        return true;
    }

    // A number that lies whole in the buffer, together with the byte that
    // ends it, is converted where it lies. One that the buffer's end cuts,
    // or that is not settled in place (bad text, out of range), is read
    // again from its first byte by readRealByDigits, through the cursor,
    // which refills the buffer as it goes and notes the end of the data.
    // Both give the same result for the same bytes.
    bool readReal(float& value) {
        if (!beginField()) return false;
        if (const std::size_t length = readRealInPlace(cursor_.buffered(), value)) {
            cursor_.advance(length);
            return true;
        }
        return readRealByDigits(value);
    }

    bool readRealByDigits(float& value) {
        RealNumber number;
        if (takeSign()) number.setNegative();
        bool mantissaDigits = false;
        for (int byte = peekNoting(); isDigit(byte); byte = peekNoting()) {
            number.addIntegerDigit(static_cast<char>(byte));
            mantissaDigits = true;
            cursor_.advance();
        }
        if (peekNoting() == '.') {
            cursor_.advance();
            for (int byte = peekNoting(); isDigit(byte); byte = peekNoting()) {
                number.addFractionDigit(static_cast<char>(byte));
                mantissaDigits = true;
                cursor_.advance();
            }
        }
        if (!mantissaDigits) return fail();
        const int marker = peekNoting();
        if (marker == 'e' || marker == 'E') {
            cursor_.advance();
            if (takeSign()) number.setNegativeExponent();
            if (!isDigit(peekNoting())) return fail();
            for (int byte = peekNoting(); isDigit(byte); byte = peekNoting()) {
                number.addExponentDigit(static_cast<char>(byte));
                cursor_.advance();
            }
        }
        float result = 0.0f;
        if (!number.toFloat(result)) return fail();
        value = result;
        return true;
    }

    // Keeps the first two bytes of the word, zero-terminated, and drops the
    // rest of it.
    bool readWord(char (&symbol)[3]) {
        if (!beginField()) return false;
        char kept[3] = {};
        int keptCount = 0;
        cursor_.takeWord(kept, keptCount);
        for (int i = 0; i < 3; ++i) symbol[i] = kept[i];
        return true;
    }

    bool sourceFailed() const { return cursor_.readFailed(); }

    // Sets the read to failed, as a field that does not match its grammar.
    bool fail() {
        condition_.flags |= ReadCondition::Failed;
        return false;
    }

private:
    // Any count beyond this is out of the 32-bit range either way.
    static constexpr std::int64_t IntegerLimit = std::int64_t{1} << 32;

    // The rule that every field starts with: after an ended or failed read
    // the field fails at once; otherwise whitespace is skipped, and a field
    // that finds only whitespace before the end of the data fails.
    bool beginField() {
        if (condition_.flags != 0) return fail();
        if (cursor_.skipWhitespace() != EndOfData) return true;
        condition_.flags |= ReadCondition::Ended;
        return fail();
    }

    // Peeks, and sets the read to ended when the data has ended.
    int peekNoting() {
        const int byte = cursor_.peek();
        if (byte == EndOfData) condition_.flags |= ReadCondition::Ended;
        return byte;
    }

    // Takes an optional sign; true for a minus.
    bool takeSign() {
        const int byte = peekNoting();
        if (byte != '+' && byte != '-') return false;
        cursor_.advance();
        return byte == '-';
    }

    Cursor cursor_;
    ReadCondition condition_;
};

void readAtom(FieldReader& fields, Atom& atom) {
    atom = Atom{};
    fields.readReal(atom.x);
    fields.readReal(atom.y);
    fields.readReal(atom.z);
    fields.readWord(atom.symbol);
}

CrystalFileStatus readFields(FieldReader& fields, Crystal& crystal) {
    std::int64_t count = 0;
    if (fields.readInteger(count)) {
        if (count > MaxAtoms) return CrystalFileStatus::TooManyAtoms;
        // A count below the 32-bit range is a bad number like any other.
        if (count < INT32_MIN) {
            fields.fail();
        } else {
            crystal.atomCount = static_cast<std::int32_t>(count);
        }
    }
    for (std::int32_t j = 0; j < crystal.atomCount; ++j) readAtom(fields, crystal.atoms[j]);
    fields.readReal(crystal.translatex);
    fields.readReal(crystal.translatez);
    return CrystalFileStatus::Read;
}

}  // namespace

CrystalFileStatus readCrystal(ByteSource& source, Crystal& crystal) {
    // Each atom is cleared as it is read: the table's 80 KB are more than
    // the reading of a small crystal.
    crystal.atomCount = 0;
    crystal.translatex = 0.0f;
    crystal.translatez = 0.0f;
    TextSource text(source);
    FieldReader fields(text);
    const CrystalFileStatus status = readFields(fields, crystal);
    // Checked first: a count cut off by a read error is no count at all.
    return fields.sourceFailed() ? CrystalFileStatus::ReadFailed : status;
}

}  // namespace tilegrid
