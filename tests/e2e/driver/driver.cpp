// zdriver entry: picks the command named by the first argument and runs it;
// also the shared helpers declared in driver.h.
#include "driver.h"

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zdriver {

static std::vector<Command>& registry() {
    static std::vector<Command> all;
    return all;
}

CommandRegistration::CommandRegistration(const Command& command) { registry().push_back(command); }

const std::vector<Command>& commands() { return registry(); }

Args positional(const Args& args) {
    Args result;
    for (const std::string& a : args)
        if (a.rfind("--", 0) != 0) result.push_back(a);
    return result;
}

bool hasFlag(const Args& args, const char* flag) {
    for (const std::string& a : args)
        if (a == flag) return true;
    return false;
}

std::string flagValue(const Args& args, const char* name, const std::string& fallback) {
    std::string prefix = std::string(name) + "=";
    for (const std::string& a : args)
        if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    return fallback;
}

long parseNumber(const std::string& text, long fallback) {
    if (text.empty()) return fallback;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 0);
    return (end && *end == 0) ? value : fallback;
}

HWND parseHwnd(const std::string& text) {
    char* end = nullptr;
    unsigned long value = strtoul(text.c_str(), &end, 0);
    if (text.empty() || !end || *end != 0) return nullptr;
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
}

HWND windowArg(const std::string& text) {
    HWND window = parseHwnd(text);
    if (!window || !IsWindow(window)) {
        print("no window %s\n", text.c_str());
        return nullptr;
    }
    return window;
}

std::string hwndText(HWND window) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)));
    return buffer;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

bool sendWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, 5000, result ? result : &ignored) != 0;
}

// In one WM_GETTEXT: asking for the length first could pair an old length
// with a new text and cut it while the program is changing it.
std::string windowText(HWND window) {
    std::vector<char> buffer(65536, 0);
    DWORD_PTR copied = 0;
    if (!sendWithTimeout(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), &copied))
        return "";
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

std::string className(HWND window) {
    char buffer[256] = {0};
    GetClassNameA(window, buffer, sizeof buffer);
    return buffer;
}

HWND control(HWND dialog, const std::string& id) {
    long value = parseNumber(id, -1);
    if (value < 0 && id != "-1") return nullptr;
    return GetDlgItem(dialog, static_cast<int>(value));
}

static bool titleMatches(const std::string& title, const std::string& pattern) {
    if (pattern == "*") return true;
    if (!pattern.empty() && pattern.back() == '*')
        return title.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return title == pattern;
}

struct EnumState {
    const std::string* cls;
    const std::string* title;
    bool visibleOnly;
    std::vector<HWND>* found;
};

static BOOL CALLBACK collectWindow(HWND window, LPARAM param) {
    EnumState* state = reinterpret_cast<EnumState*>(param);
    if (state->visibleOnly && !IsWindowVisible(window)) return TRUE;
    if (*state->cls != "*" && _stricmp(className(window).c_str(), state->cls->c_str()) != 0) return TRUE;
    if (*state->title != "*" && !titleMatches(windowText(window), *state->title)) return TRUE;
    state->found->push_back(window);
    return TRUE;
}

std::vector<HWND> topLevelWindows(const std::string& cls, const std::string& title, bool visibleOnly) {
    std::vector<HWND> found;
    EnumState state{&cls, &title, visibleOnly, &found};
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&state));
    return found;
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

static void usage() {
    print("usage: zdriver <command> [arguments]\n");
    for (const Command& c : commands()) print("  %s %s\n", c.name, c.usage);
}

}  // namespace zdriver

int main(int argc, char** argv) {
    using namespace zdriver;
    // Plain LF output: the runner splits lines itself.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2 || strcmp(argv[1], "help") == 0) {
        usage();
        return argc < 2 ? Usage : Ok;
    }
    Args args(argv + 2, argv + argc);
    for (const Command& c : commands()) {
        if (strcmp(c.name, argv[1]) != 0) continue;
        if (positional(args).size() < c.minArgs) {
            print("usage: zdriver %s %s\n", c.name, c.usage);
            return Usage;
        }
        return c.run(args);
    }
    print("unknown command: %s\n", argv[1]);
    usage();
    return Usage;
}
