// A status sink for connection code that runs inside an update step: every
// time one of its waits asks whether to go on, one waiting window message is
// dispatched, so the update window repaints and takes clicks meanwhile. It
// never asks the attempt to stop (the step is not told of Cancel; the dialog
// closes once the step returns), and its status lines are dropped.
#pragma once

#include "protocol/StatusSink.h"
#include "ui/Dialog.h"

class CWindowAliveSink : public CStatusSink {
public:
    bool CanContinue() override
    {
        NvDispatchOneMessage();
        return true;
    }
};
