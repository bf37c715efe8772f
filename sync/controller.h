// The run operations of a sync run and the status thread that drives it.
#pragma once
#include "platform/window.h"

void abortQuery();
