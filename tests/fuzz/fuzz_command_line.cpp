// Fuzz target for the command line: the input, up to its first NUL, is a whole
// command line, split into words and read for its switch.
#include <string>
#include <vector>
#include "fuzz_support.h"
#include "process/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The command line ends at its terminator.
    std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    size_t length = line.size();
    size_t quotes = 0;
    for (char c : line) quotes += c == '"';

    // The first words one by one (enough to meet every kind of word), then
    // one past the most words the line can hold.
    constexpr int WordsChecked = 40;
    int last = 0;
    for (int n = 0; n <= WordsChecked + 1; ++n) {
        int asked = n <= WordsChecked ? n : int(length) + 1;
        // Exactly the size the contract asks for, so ASan sees any overrun.
        std::vector<char> out(length + 1, 'x');
        int result = commandWord(line.c_str(), asked, out.data());
        FUZZ_CHECK(result >= 1 && result <= 4);
        size_t written = strnlen(out.data(), out.size());
        FUZZ_CHECK(written <= length);
        FUZZ_CHECK((result == 1) == (written > 0));
        if (quotes % 2) FUZZ_CHECK(result == 3);
        for (size_t i = 0; i < written; ++i) FUZZ_CHECK(out[i] != '"' && out[i] != '\t');
        // A word holds a space only from between quotes.
        if (memchr(out.data(), ' ', written)) FUZZ_CHECK(quotes >= 2);
        // Once a word is missing, so is every later one.
        if (last == 2) FUZZ_CHECK(result == 2);
        if (n > WordsChecked) FUZZ_CHECK(result == 2 || result == 3);
        last = result;
    }

    char s = commandSwitch(line.c_str());
    FUZZ_CHECK(s == 0 || s == 'q' || s == 's' || s == 'x' || s == 'z');
    if (s) {
        std::vector<char> first(length + 1);
        FUZZ_CHECK(commandWord(line.c_str(), 1, first.data()) == 1);
        size_t n = strlen(first.data());
        FUZZ_CHECK(n >= 2 && first[n - 2] == '/' && (first[n - 1] | 0x20) == s);
    }
    return 0;
}
