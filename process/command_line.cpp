// Splitting the command line into words (double quotes group spaces into a
// word) and picking the switch out of the first argument.
#include "process/command_line.h"
#include <cstring>
#include <string>
#include <vector>

int commandWord(const char* commandLine, int n, char* out) {
    out[0] = 0;
    size_t length = strlen(commandLine);
    size_t quotes = 0;
    for (size_t i = 0; i < length; ++i) quotes += commandLine[i] == '"';
    if (quotes % 2) return 3;

    // Tabs separate words like spaces; a space between a pair of quotes
    // belongs to the word.
    std::string text(commandLine, length);
    std::vector<bool> quotedSpace(length, false);
    bool inQuotes = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\t') text[i] = ' ';
        if (text[i] == '"') inQuotes = !inQuotes;
        else if (text[i] == ' ' && inQuotes) quotedSpace[i] = true;
    }
    auto separator = [&](size_t i) { return text[i] == ' ' && !quotedSpace[i]; };

    size_t i = 0;
    while (i < length && separator(i)) ++i;
    for (int skipped = 0; skipped < n; ++skipped) {
        while (i < length && !separator(i)) ++i;
        while (i < length && separator(i)) ++i;
    }
    if (i >= length) return 2;

    size_t written = 0;
    for (; i < length && !separator(i); ++i)
        if (text[i] != '"') out[written++] = text[i];
    out[written] = 0;
    return written ? 1 : 4;
}

char commandSwitch(const char* commandLine) {
    std::vector<char> word(strlen(commandLine) + 1);
    if (commandWord(commandLine, 1, word.data()) != 1) return 0;
    size_t length = strlen(word.data());
    if (length < 2) return 0;
    char tail[3] = {word[length - 2], word[length - 1], 0};
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const char* known : {"/q", "/s", "/x", "/z"})
        if (strcmp(tail, known) == 0) return known[1];
    return 0;
}
