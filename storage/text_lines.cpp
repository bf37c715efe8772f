// Splits the program's text files into kept lines (see text_lines.h).
#include "storage/text_lines.h"

TextLines::TextLines(FileHandle file, int minLength) : file_(file), minLength_(minLength) {}

TextLines::TextLines(const char* data, int size, int minLength)
    : data_(data), size_(size), minLength_(minLength) {}

bool TextLines::nextByte(unsigned char& byte) {
    if (pos_ == size_) {
        // Files are read a chunk at a time; the lines come out the same as
        // reading byte by byte.
        if (atEnd_ || data_) return false;
        int n = fileRead(file_, chunk_, int(sizeof chunk_));
        if (n <= 0) {
            atEnd_ = true;
            return false;
        }
        size_ = n;
        pos_ = 0;
    }
    byte = static_cast<unsigned char>(data_ ? data_[pos_] : chunk_[pos_]);
    ++pos_;
    return true;
}

bool TextLines::next() {
    for (;;) {
        count_ = 0;
        bool comment = false;
        bool ended = false;
        bool any = false;
        unsigned char byte;
        while (nextByte(byte)) {
            bool afterCr = afterCr_;
            afterCr_ = byte == '\r';
            if (byte == '\r' || (byte == '\n' && !afterCr)) {
                ended = true;
                break;
            }
            if (byte == '\n') continue;  // the LF of CR LF
            any = true;
            if (byte == '#') {
                comment = true;
            } else if (count_ < int(TextSize) - 1) {
                line_[count_++] = char(byte);
            }
        }
        line_[count_] = 0;
        if (!ended && !any) return false;
        if (!comment && count_ >= minLength_) return true;
    }
}
