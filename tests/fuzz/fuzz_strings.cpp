// Fuzz target for the strings file: the input is a whole Strings.txt, split by
// the line reader (in memory and from the file) and loaded into the table.
#include "fuzz_support.h"
#include "storage/string_table.h"
#include "storage/text_lines.h"

namespace {
constexpr int MinTextLength = 2;
constexpr int SlotStride = SlotSize + 1;

// Every kept line of a reader, each checked against the reader's promises.
std::vector<std::string> keptLines(TextLines& lines, int minLength) {
    std::vector<std::string> out;
    while (lines.next()) {
        int n = lines.length();
        FUZZ_CHECK(n >= minLength && n <= int(TextSize) - 1);
        FUZZ_CHECK(strlen(lines.text()) <= size_t(n));
        std::string line(lines.text(), size_t(n));
        FUZZ_CHECK(line.find_first_of("#\r\n") == std::string::npos);
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> tableTexts() {
    std::vector<std::string> texts;
    for (int n = 0; n < TableSlots; ++n) texts.emplace_back(slot(n));
    return texts;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = fuzz::scratchFolder();
    const char* text = reinterpret_cast<const char*>(data);

    TextLines fromMemory(text, int(size), MinTextLength);
    std::vector<std::string> lines = keptLines(fromMemory, MinTextLength);

    // A file read in chunks gives the same lines as the bytes in memory.
    const std::string path = folder + "Strings.txt";
    fuzz::writeWholeFile(path, data, size);
    FileHandle f = fileOpen(path.c_str(), FileOpen::ReadExisting);
    FUZZ_CHECK(f != InvalidFile);
    TextLines fromFile(f, MinTextLength);
    FUZZ_CHECK(keptLines(fromFile, MinTextLength) == lines);
    fileClose(f);

    TextLines again(text, int(size), MinTextLength);
    int filled = readStrings(again);

    // Each text sits at its own slot, one slot per started 50 characters; a
    // text that would run past the table ends the reading.
    int j = 0;
    std::vector<bool> filledByFile(TableSlots);
    for (const std::string& line : lines) {
        if (size_t(j) * SlotStride + line.size() + 1 > size_t(TableSlots) * SlotStride) break;
        FUZZ_CHECK(strcmp(slot(j), line.c_str()) == 0);
        int end = j + (int(line.size()) + SlotSize - 1) / SlotSize;
        for (int n = j; n < end && n < TableSlots; ++n) filledByFile[size_t(n)] = true;
        j = end;
    }
    FUZZ_CHECK(filled == j);
    // No slot's text runs past the end of the table.
    for (int n = 0; n < TableSlots; ++n)
        FUZZ_CHECK(memchr(slot(n), 0, size_t(TableSlots - n) * SlotStride) != nullptr);
    FUZZ_CHECK(*slot(-1) == 0 && *slot(TableSlots) == 0);
    std::vector<std::string> table = tableTexts();

    // The loader reads the same file into the same table, the added slots
    // the file left empty holding the built-in texts.
    FUZZ_CHECK(loadStringTable() == (filled >= SlotCount));
    if (filled >= SlotCount) {
        std::vector<std::string> loaded = tableTexts();
        FUZZ_CHECK(loadDefaultStrings());
        std::vector<std::string> builtIn = tableTexts();
        // Every text the file gave reads as it did; every added slot it did
        // not fill holds the built-in text.
        for (int n = 0; n < TableSlots; ++n) {
            if (n >= AddedSlotFirst && !filledByFile[size_t(n)]) FUZZ_CHECK(loaded[size_t(n)] == builtIn[size_t(n)]);
            else FUZZ_CHECK(loaded[size_t(n)] == table[size_t(n)]);
        }
    }
    return 0;
}
