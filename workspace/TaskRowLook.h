#pragma once

// What a task row shows for a task state and progress, decided without a window.

#include <QString>

struct TaskRowLook
{
    QString stateText;
    int dot = -1;              // index into MyImage's pixmaps
    bool showProgress = false;
    int progress = 0;          // percent, truncated
    bool errorTooltip = false; // the state word's tooltip is the task's reason
};

// False for a state outside 0..5: the row keeps what it shows.
bool taskRowLook(int state, double progress, TaskRowLook* look);
