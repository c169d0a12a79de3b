#pragma once

// The update check's request and its evaluation: one plain HTTP GET of the
// maker site's page list for the product's slug, read for the running
// operating system. No windows here: the dialog lives with the shell.
// my_init_license() blocks (bounded by the time-outs below), so the shell
// calls it off the GUI thread.

#include "settings/SettingsFile.h"

#include <QString>
#include <string>

struct UpdateCheckSetup {
    std::string host;          // the maker site's host name
    int port = 80;
    QString productType;       // QSysInfo::productType() unless a test says otherwise
    QString kernelType;        // QSysInfo::kernelType() likewise
    int connectTimeoutMs = 3000;
    int readTimeoutMs = 5000;
    int totalTimeoutMs = 10000; // the whole reply, however slowly it trickles
    std::size_t maxBodyBytes = 1 << 20;

    // The program's own: the maker site on port 80, this system's names.
    static UpdateCheckSetup standard();
};

class UpdateManager
{
public:
    explicit UpdateManager(double localVersion, UpdateCheckSetup setup = UpdateCheckSetup::standard());

    // The request and its evaluation; true when a newer version, not the
    // skipped one, is offered for this system. Never throws.
    bool my_init_license();
    void read_skip_version();
    // The latest version becomes the skipped one.
    void save_skip_version();

    // Evaluates a reply body (the JSON page list); fills the latest version
    // and notes and returns the has-update flag. Never throws.
    bool evaluateReply(const std::string& body);

    bool hasUpdate() const { return m_hasUpdate; }
    double localVersion() const { return m_localVersion; }
    double latestVersion() const { return m_latestVersion; }
    double skippedVersion() const { return m_skipVersion; }
    const std::string& releaseNotes() const { return m_notes; }
    const std::string& pageAddress() const { return m_pageAddress; }
    // Why the last request gave no reply to evaluate; empty when it gave one.
    const std::string& failure() const { return m_failure; }

    static const QString kSkipVersionKey;

private:
    std::string m_slug;
    std::string m_pageAddress;
    double m_localVersion = 0.0;
    double m_skipVersion = 0.0;
    bool m_hasUpdate = false;
    double m_latestVersion = 0.0;
    std::string m_notes;
    std::string m_failure;
    SettingsFile m_settings;
    UpdateCheckSetup m_setup;
};
