/*
 * Keeps a queued task's state and decides whether the batch or an editor job may take it. State
 * changes go through atomics and raise the change counter; the two claims also share a mutex,
 * because each tests one value and then writes another. The rest supplies defaults for derived
 * tasks and searches for free output names.
 */
#include "document/TaskBasis.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <fstream>

TaskBasis::TaskBasis(std::string name, std::string description)
    : name(std::move(name))
    , description(std::move(description))
{
}

// Pure virtual in the class, yet derived destructors still call it, so it needs a body.
TaskBasis::~TaskBasis() = default;

void TaskBasis::setState(int s)
{
    // exchange returns the previous value in the same step, so setting 2 over 2 counts no change.
    if (state.exchange(s) != s)
        noteChange();
}

void TaskBasis::set_stateWaiting()
{
    setState(1);
}

bool TaskBasis::tryBeginJob()
{
    std::lock_guard<std::mutex> lock(claimLock);
    if (state.load() == 2)
        return false;
    ++jobs;
    return true;
}

bool TaskBasis::claimForRun()
{
    std::lock_guard<std::mutex> lock(claimLock);
    if (jobs.load() > 0)
        return false;
    setState(2);
    return true;
}

void TaskBasis::set_stateStart()
{
    setState(2);
}

void TaskBasis::set_stateCancel()
{
    setState(4);
}

void TaskBasis::set_stateError()
{
    setState(5);
}

void TaskBasis::set_stateFinished()
{
    if (stopFlag && stopFlag->load()) {
        set_stateCancel();
        return;
    }
    int running = 2;
    // Only state 2 becomes 3: a task already at 4 or 5 keeps that state and counts no change.
    if (state.compare_exchange_strong(running, 3))
        noteChange();
}

QImage* TaskBasis::getThumbnail()
{
    return nullptr;
}

std::string TaskBasis::getShowInfo()
{
    return "info";
}

void TaskBasis::setResetObj()
{
    set_stateWaiting();
}

int TaskBasis::setUrl(std::string u)
{
    url = std::move(u);
    return 0;
}

std::string TaskBasis::getDurationInfo()
{
    return "00";
}

std::vector<std::string> TaskBasis::getStateNameList()
{
    // Indexed by the state number, so the order must follow it: 3 is 完成.
    return {"未知", "读取", "运行中", "完成", "取消", "错误"};
}

int TaskBasis::isLoadOK(std::string)
{
    return 0;
}

bool TaskBasis::fileExists(const std::string& path)
{
    return std::ifstream(path).good();
}

std::string TaskBasis::getAvailableFilePath(const std::string& dir, const std::string& base,
                                            const std::string& ext)
{
    std::string candidate = dir + "/" + base + "." + ext;
    // With clip.mp4 and clip_1.mp4 present, the result is clip_2.mp4.
    for (int n = 1; fileExists(candidate); ++n)
        candidate = dir + "/" + base + "_" + std::to_string(n) + "." + ext;
    return candidate;
}

bool TaskBasis::fileExists_qt(const std::string& dir, const std::string& baseName)
{
    const QString wanted = QString::fromStdString(baseName);
    const QFileInfoList files = QDir(QString::fromStdString(dir)).entryInfoList(QDir::Files);
    for (const QFileInfo& file : files) {
        // Only the last suffix is dropped: a.b.mp4 occupies a.b, not a.
        if (file.completeBaseName() == wanted)
            return false;
    }
    return true;
}

std::string TaskBasis::getAvailableFilePath_no_ext_qt(const std::string& dir, const std::string& base,
                                                      const std::string&)
{
    std::string name = base;
    for (int n = 1; !fileExists_qt(dir, name); ++n)
        name = base + "_" + std::to_string(n);
    return dir + "/" + name + ".";
}
