// The command line: words with quotes and tabs, and the switch of the first argument.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "process/command_line.h"

namespace {

struct WordCase {
    const char* commandLine;
    int n;
    int result;
    const char* word;
    char switchFound;  // commandSwitch of the whole line
};

const WordCase cases[] = {
    {"Zentick.exe", 0, 1, "Zentick.exe", 0},
    {"Zentick.exe", 1, 2, "", 0},
    {"", 0, 2, "", 0},
    {"   ", 0, 2, "", 0},
    {"Zentick.exe /q", 1, 1, "/q", 'q'},
    {"Zentick.exe /Q", 1, 1, "/Q", 'q'},
    {"Zentick.exe -/q", 1, 1, "-/q", 'q'},
    {"Zentick.exe x/q", 1, 1, "x/q", 'q'},
    {"Zentick.exe /s /q", 1, 1, "/s", 's'},
    {"Zentick.exe /s /q", 2, 1, "/q", 's'},
    {"Zentick.exe /s /q", 3, 2, "", 's'},
    {"Zentick.exe /X", 1, 1, "/X", 'x'},
    {"Zentick.exe /z", 1, 1, "/z", 'z'},
    {"Zentick.exe /a", 1, 1, "/a", 0},
    {"Zentick.exe q", 1, 1, "q", 0},          // one character: no switch
    {"Zentick.exe /q/", 1, 1, "/q/", 0},      // only the last two count
    {"Zentick.exe \\Q", 1, 1, "\\Q", 0},
    // Quotes group spaces into a word and are dropped from it.
    {"\"C:\\Program Files\\Zentick\\Zentick.exe\" /q", 0, 1, "C:\\Program Files\\Zentick\\Zentick.exe", 'q'},
    {"\"C:\\Program Files\\Zentick\\Zentick.exe\" /q", 1, 1, "/q", 'q'},
    {"Zentick.exe \"/q\"", 1, 1, "/q", 'q'},
    {"Zentick.exe \"/s /q\"", 1, 1, "/s /q", 'q'},
    {"Zentick.exe a\"b c\"d e", 1, 1, "ab cd", 0},
    {"Zentick.exe a\"b c\"d e", 2, 1, "e", 0},
    // Tabs separate like spaces, also in runs and at the start.
    {"\tZentick.exe\t\t/q\t", 1, 1, "/q", 'q'},
    {"Zentick.exe \t /S", 1, 1, "/S", 's'},
    {"\"a\tb\" /x", 0, 1, "a b", 'x'},
    // An odd number of quotes takes no word at all.
    {"Zentick.exe \"/q", 1, 3, "", 0},
    {"Zentick.exe /q \"", 0, 3, "", 0},
    {"\"Zentick.exe\" \"/q\" \"", 1, 3, "", 0},
    // A word that is empty once its quotes are gone.
    {"Zentick.exe \"\" /q", 1, 4, "", 0},
    {"Zentick.exe \"\"\"\" /q", 1, 4, "", 0},
    {"Zentick.exe \"\" /q", 2, 1, "/q", 0},
};

TEST(CommandLine, WordsAndSwitches) {
    for (const WordCase& c : cases) {
        SCOPED_TRACE(std::string("line [") + c.commandLine + "] word " + std::to_string(c.n));
        std::vector<char> out(strlen(c.commandLine) + 1, 'X');
        EXPECT_EQ(commandWord(c.commandLine, c.n, out.data()), c.result);
        EXPECT_STREQ(out.data(), c.word);
        EXPECT_EQ(commandSwitch(c.commandLine), c.switchFound);
    }
}

TEST(CommandLine, LongLineFitsTheCallersBuffer) {
    // A command line of any length: the word may be as long as the line.
    std::string word(70000, 'w');
    std::string line = "Zentick.exe " + word + "/Z";
    std::vector<char> out(line.size() + 1);
    EXPECT_EQ(commandWord(line.c_str(), 1, out.data()), 1);
    EXPECT_EQ(std::string(out.data()), word + "/Z");
    EXPECT_EQ(commandSwitch(line.c_str()), 'z');
}

}  // namespace
