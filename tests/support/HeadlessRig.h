#pragma once

#include "FakeView.h"
#include "UpdateRig.h"
#include "update/UpdateRun.h"

// An update run without a window: the run drives a FakeView.
struct HeadlessRig : UpdateRig
{
    FakeView view;
    UpdateRun run{view, services};
};
