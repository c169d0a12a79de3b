/*
 * Reads, writes and deletes one keychain entry, turning each asynchronous job into a blocking call
 * with a time limit. The three operations share runBounded() for the wait and noKeychain() for
 * failures. Each updates m_answered, while m_logged limits the warning to the first failure of
 * this object. Failures are not thrown or returned: a failed read gives empty text, and after a
 * write or clear only answered() tells.
 */
#include "account/KeychainTokenStore.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

const QString KeychainTokenStore::Service = QStringLiteral("fenra");
const QString KeychainTokenStore::Key = QStringLiteral("user_info/authToken");

namespace {

// Starts the job and waits for it at most `bound`. The job deletes itself
// when it finishes, also after the wait gave up on it (its callback may still
// come from the keychain), so it is never freed under a pending call.
// Returns false when it did not finish in time.
bool runBounded(QKeychain::Job* job, std::chrono::milliseconds bound, QKeychain::Error* error,
                QString* errorText, QString* text = nullptr)
{
    job->setAutoDelete(true);
    // Makes the job fail when there is no keychain, instead of storing the token unencrypted in
    // settings.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    // The loop is the context object, so the connection ends with it. A job finishing after the
    // timeout therefore cannot write through references to locals that are gone.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        finished = true;
        *error = done->error();
        *errorText = done->errorString();
        if (text)
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                *text = read->textData();
        loop.quit();
    });
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(), when quit() has no running loop to stop; entering exec()
    // then would wait out the whole bound. User input is held back during the wait, so a click
    // cannot re-enter the caller.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

} // namespace

KeychainTokenStore::KeychainTokenStore(std::chrono::milliseconds bound)
    : m_bound(bound)
{
}

void KeychainTokenStore::noKeychain(const QString& why)
{
    // Set before the early return, so later failures still show in answered() although they are
    // not logged.
    m_answered = false;
    if (m_logged)
        return;
    m_logged = true;
    qWarning().noquote() << "No system keychain answered (" + why
                                + "): the sign-in token is kept in memory for this session only.";
}

QString KeychainTokenStore::read()
{
    auto* job = new QKeychain::ReadPasswordJob(Service);
    job->setKey(Key);
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString token;
    if (!runBounded(job, m_bound, &error, &errorText, &token)) {
        noKeychain(QStringLiteral("no answer in time"));
        return {};
    }
    // A missing entry is a real answer, meaning that no token is stored, so it causes no warning.
    if (error == QKeychain::EntryNotFound) {
        m_answered = true;
        return {};
    }
    if (error != QKeychain::NoError) {
        noKeychain(errorText);
        return {};
    }
    m_answered = true;
    return token;
}

void KeychainTokenStore::write(const QString& token)
{
    auto* job = new QKeychain::WritePasswordJob(Service);
    job->setKey(Key);
    job->setTextData(token);
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    if (!runBounded(job, m_bound, &error, &errorText))
        noKeychain(QStringLiteral("no answer in time"));
    else if (error != QKeychain::NoError)
        noKeychain(errorText);
    else
        m_answered = true;
}

void KeychainTokenStore::clear()
{
    auto* job = new QKeychain::DeletePasswordJob(Service);
    job->setKey(Key);
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    // Deleting an entry that does not exist counts as done, so clear() can be repeated.
    if (!runBounded(job, m_bound, &error, &errorText))
        noKeychain(QStringLiteral("no answer in time"));
    else if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        noKeychain(errorText);
    else
        m_answered = true;
}
