/*
 * Turns a task's state number and progress into a row's display values through two tables indexed
 * by state.
 */
#include "workspace/TaskRowLook.h"

#include <QCoreApplication>

bool taskRowLook(int state, double progress, TaskRowLook* look)
{
    static const char* const words[] = {"未知状态", "读取", "运行中", "完成", "取消", "错误"};
    static const int dots[] = {4, 2, 5, 1, 3, 0};
    if (state < 0 || state > 5)
        return false;
    look->stateText = QCoreApplication::translate("SR_TaskCustomItem", words[state]);
    look->dot = dots[state];
    look->showProgress = state == 2;
    // Progress 0.999 gives 99; outside state 2 it is 0.
    look->progress = state == 2 ? int(progress * 100.0) : 0;
    look->errorTooltip = state == 5;
    return true;
}
