// A stand-in for Windows' netsh.exe in a Wine prefix, for the setup program's
// firewall rules: it appends each command line it is given to
// C:\netsh-calls.txt and keeps the named rules of "advfirewall firewall add
// rule" in C:\netsh-rules.txt, one name a line, so that a test sees both what
// was asked and what would be left. "delete rule name=X" removes every rule
// of that name and, like netsh, fails when there is none.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
const char* const Calls = "C:\\netsh-calls.txt";
const char* const Rules = "C:\\netsh-rules.txt";

std::vector<std::string> readRules() {
    std::vector<std::string> rules;
    if (FILE* f = fopen(Rules, "rb")) {
        char line[1024];
        while (fgets(line, sizeof line, f)) {
            std::string rule(line);
            while (!rule.empty() && (rule.back() == '\n' || rule.back() == '\r')) rule.pop_back();
            if (!rule.empty()) rules.push_back(rule);
        }
        fclose(f);
    }
    return rules;
}

void writeRules(const std::vector<std::string>& rules) {
    if (FILE* f = fopen(Rules, "wb")) {
        for (const std::string& rule : rules) fprintf(f, "%s\r\n", rule.c_str());
        fclose(f);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (FILE* f = fopen(Calls, "ab")) {
        fprintf(f, "%s\r\n", GetCommandLineA());
        fclose(f);
    }
    if (argc < 5 || strcmp(argv[1], "advfirewall") != 0 || strcmp(argv[2], "firewall") != 0 ||
        strcmp(argv[4], "rule") != 0)
        return 1;
    std::string name;
    for (int i = 5; i < argc; ++i)
        if (strncmp(argv[i], "name=", 5) == 0) name = argv[i] + 5;
    if (name.empty()) return 1;
    std::vector<std::string> rules = readRules();
    if (strcmp(argv[3], "add") == 0) {
        rules.push_back(name);  // netsh adds a rule of a name already there as a second one
        writeRules(rules);
        printf("Ok.\n");
        return 0;
    }
    if (strcmp(argv[3], "delete") == 0) {
        std::vector<std::string> kept;
        for (const std::string& rule : rules)
            if (rule != name) kept.push_back(rule);
        if (kept.size() == rules.size()) {
            printf("No rules match the specified criteria.\n");
            return 1;
        }
        writeRules(kept);
        printf("Deleted %u rule(s).\nOk.\n", unsigned(rules.size() - kept.size()));
        return 0;
    }
    return 1;
}
