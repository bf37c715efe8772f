// The quick run ("/q"): one correction without a window, then the end.
#pragma once

// Returns the process exit code: 0 when the clock was set, 1 otherwise.
int quickRun();
