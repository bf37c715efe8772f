// The line reader of the program's own text files (the strings file and the
// server list): comment lines and short lines are skipped, lines are cut at 599.
#pragma once
#include "base/text.h"
#include "platform/files.h"

// A line ends at CR, at an LF that does not follow a CR, or at the end of the
// file. So CR LF and CR-only files read as they always have, and LF-only files
// and a last line without a line end are read too. A line holding "#"
// anywhere is a comment; the "#" itself is never part of a line.
class TextLines {
public:
    // Reads an open file from its current position; the caller closes it.
    TextLines(FileHandle file, int minLength);
    // Reads bytes in memory (the embedded defaults).
    TextLines(const char* data, int size, int minLength);

    // Moves to the next kept line: no comment, at least minLength characters.
    // False at the end of the input (or on a read error).
    bool next();
    // The kept line, zero-terminated, at most TextSize - 1 characters.
    const char* text() const { return line_; }
    int length() const { return count_; }

private:
    bool nextByte(unsigned char& byte);

    FileHandle file_ = InvalidFile;
    const char* data_ = nullptr;
    int size_ = 0;
    int pos_ = 0;
    int minLength_;
    char chunk_[512];
    bool atEnd_ = false;
    bool afterCr_ = false;
    char line_[TextSize] = {};
    int count_ = 0;
};
