#pragma once

// One queued video as the batch list sees it: name, source, output folder,
// state and progress. The batch processor thread writes state and progress
// while the GUI thread polls them, hence the atomics.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class QImage;

class TaskBasis
{
public:
    TaskBasis(std::string name, std::string description);
    virtual ~TaskBasis() = 0;

    virtual void set_stateWaiting();
    virtual void set_stateStart();
    virtual void set_stateCancel();
    virtual void set_stateError();
    // A running task finishes; with the stop flag raised it is cancelled instead.
    virtual void set_stateFinished();
    virtual void openEdit() = 0;
    virtual QImage* getThumbnail();
    virtual std::string getShowInfo();
    virtual void setResetObj();

    int getState() const { return state; }
    void set_State(int s) { setState(s); }
    double getProgress() const { return progress; }
    void setProgress(double p) { progress = p; }

    std::string getName() const { return name; }
    void setName(std::string n) { name = std::move(n); }
    std::string getUrl() const { return url; }
    int setUrl(std::string u);
    std::string getDescription() const { return description; }
    void setDescription(std::string d) { description = std::move(d); }
    std::string getOutInfo() const { return outInfo; }
    void setOutInfo(std::string info) { outInfo = std::move(info); }
    std::string getOutPathDir() const { return outPathDir; }
    void setOutPathDir(std::string dir) { outPathDir = std::move(dir); }

    std::string getDurationInfo();
    static std::vector<std::string> getStateNameList();

    // A task is busy while the batch runs it (state 2) or while an editor job
    // of it runs: the list then refuses to delete, reset, paste into or
    // replace it. Jobs count themselves in and out (any thread).
    void beginJob() { ++jobs; }
    void endJob() { --jobs; }
    bool hasJob() const { return jobs.load() > 0; }
    bool isBusy() const { return state.load() == 2 || hasJob(); }
    // An editor job that must not share the task with the batch: counted in
    // unless the batch runs the task. Checked and counted in one step against
    // claimForRun, so that the two never both take the task.
    bool tryBeginJob();
    // The batch takes the task (state 2) unless an editor job of it runs.
    bool claimForRun();

    // Counts the changes of what the task's project entry keeps (its states,
    // its timeline and regions, its analysis and AI patches): the batch page
    // compares it with its value at the last save or open. Any thread.
    unsigned long long changeCount() const { return changes.load(); }
    void noteChange() { ++changes; }

    static int isLoadOK(std::string path);

    // Free output names.
    static std::string getAvailableFilePath(const std::string& dir, const std::string& base,
                                            const std::string& ext);
    static bool fileExists(const std::string& path);
    // True when no file of dir has the base name baseName (extension ignored).
    static bool fileExists_qt(const std::string& dir, const std::string& baseName);
    // dir + "/" + a free name + "."; the caller appends the extension.
    static std::string getAvailableFilePath_no_ext_qt(const std::string& dir, const std::string& base,
                                                      const std::string& ext);

    std::string outPathDir;
    std::vector<std::string> outFiles;
    std::atomic<bool>* stopFlag = nullptr;  // the batch's flag, not owned
    std::string name;
    std::string description;
    std::string url;
    std::atomic<int> state{0};  // 0 unknown, 1 waiting, 2 running, 3 finished, 4 cancelled, 5 error
    std::atomic<double> progress{0.0};
    std::atomic<int> jobs{0};
    std::mutex claimLock;  // tryBeginJob against claimForRun
    std::string outInfo;
    std::atomic<unsigned long long> changes{0};

protected:
    // Sets the state; a new value counts as a change.
    void setState(int s);
};
