// The rules behind the Options sheet, as plain functions of values: how an
// edit's number is committed, when the Auto scheduler is armed or disarmed,
// which controls are enabled and what the service buttons show.
#pragma once
#include <cstddef>
#include <cstdint>

struct Settings;

// The number an edit holds, read as the dialog manager reads one: blanks
// around it, a sign only when signed is asked for, then digits. Anything
// else (an empty field included) holds no number. Values too large for 32
// bits saturate, so that a long run of nines still reads as "too large".
struct EditNumber {
    bool valid;
    int64_t value;
};
EditNumber readEditNumber(const char* text, bool allowSign);

// The committed values of the number edits: never refused, always clamped.
uint32_t autoCountFromText(const char* text);    // AutoSync/AutoCheck count: 1..99, no number 1
uint32_t syncTimeoutFromText(const char* text);  // seconds: 5..99, no number 5
uint32_t offsetAmountFromText(const char* text); // 0..99, anything outside 99, no number 0

// A drop-down list's selection as committed: a list without a selected item
// (-1) leaves the stored value as it was.
inline uint32_t committedSelection(int selected, uint32_t stored) {
    return selected < 0 ? stored : uint32_t(selected);
}

// The address control shows four numbers: a stored dotted quad as those
// numbers (false when the text is not one), and the numbers as the text.
bool parseDottedQuad(const char* text, uint8_t out[4]);
void formatDottedQuad(const uint8_t fields[4], char* out);  // out holds at least 16 bytes

// What committing one of AutoSync and AutoCheck (x) does to the scheduler,
// given the other one (y) as Settings hold it and whether it is armed.
enum class AutoStep {
    None,            // an armed scheduler keeps its due time
    Arm,             // scheduleAuto
    Disarm,          // kill the timer, autoMode 0
    DisarmAndRearm,  // disarm, then arm again for y alone
};
AutoStep autoCommitStep(bool xEnabled, bool yEnabled, bool armed);

// One row of the enabling rules.
struct ControlEnabling {
    int id;
    bool enabled;
};
inline constexpr size_t OptionsEnablingRows = 26;
// Every control the enabling rules govern, in rule order, from the settings
// (not from the controls) and the last service query.
void optionsEnabling(const Settings& s, bool serviceInstalled, ControlEnabling out[OptionsEnablingRows]);

// The two service buttons for a service state. Slot 0 leaves a tooltip as
// it is.
struct ServiceButtons {
    int installCaption, installTip;
    int runCaption, runTip;
    bool runEnabled;
    bool shield;  // both buttons carry the elevation shield
};
ServiceButtons serviceButtons(bool installed, bool running, bool privilege);

// The service's command line: the quoted program path and " /x", in a
// 600-byte buffer, cut at 599 characters.
void serviceCommandLine(const char* programDir, char* out);
