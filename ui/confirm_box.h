// The confirmation box: one question, two large answers, above every window.
#pragma once
#include <windows.h>

inline constexpr int ConfirmYes = 1, ConfirmNo = 2;

// Shows template 1601 modally over owner with the question and the two
// button texts; returns ConfirmYes, or ConfirmNo for the no button and Esc.
int confirmBox(HWND owner, const char* message, const char* yesText, const char* noText);
