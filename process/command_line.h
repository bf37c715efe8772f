// The words of the command line.
#pragma once

// Word n of commandLine into out (at least strlen(commandLine) + 1 bytes):
// 1 found, 2 fewer words, 3 odd number of quotes, 4 empty word.
int commandWord(const char* commandLine, int n, char* out);

// The switch that the first argument names: its last two characters,
// lower-cased, matched against "/q", "/s", "/x", "/z". Returns 'q', 's', 'x'
// or 'z', or 0 when the first argument is missing, empty, shorter than two
// characters or names no switch.
char commandSwitch(const char* commandLine);
