// The words of the command line.
#pragma once

// Word n of commandLine into out (at least strlen(commandLine) + 1 bytes):
// 1 found, 2 fewer words, 3 odd number of quotes, 4 empty word.
int commandWord(const char* commandLine, int n, char* out);
