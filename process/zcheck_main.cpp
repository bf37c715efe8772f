// zcheck.exe's entry: the arguments, then the program's folders, settings and
// list as Zentick.exe finds them (portable or installed), then the check.
#include <cstdio>
#include "process/zcheck.h"
#include "storage/locations.h"
#include "storage/settings.h"

namespace {
// Each line at once, so a script reading the output sees every sample as it comes.
void printLine(const char* text) {
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}
void printError(const char* text) {
    fputs(text, stderr);
    fputc('\n', stderr);
}
}  // namespace

int main(int argc, char** argv) {
    CheckArguments arguments;
    if (!parseCheckArguments(argc, argv, &arguments)) {
        fputs(CheckUsage, stderr);
        return CheckBadArguments;
    }
    if (arguments.help) {
        fputs(CheckUsage, stdout);
        return CheckAnswered;
    }
    locateFolders();
    loadSettings();
    return runCheck(arguments, printLine, printError);
}
