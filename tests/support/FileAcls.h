#pragma once

// A file's ACL as a test reads and sets it, through the tools of Debian's
// acl package (getfacl, setfacl).

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace fenra::test {

// What `program` printed; `error` says how it failed, empty when it did not.
inline QString runTool(const QString& program, const QStringList& arguments, QString* error = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool ran = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    if (error)
        *error = ran && process.exitCode() == 0
            ? QString()
            : program + ": " + process.errorString() + " " + QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The access ACL of `path` as getfacl writes it: numeric ids, no header.
inline QString aclOf(const QString& path)
{
    QString error;
    const QString text = runTool("getfacl", {"-c", "-n", "-p", path}, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return text;
}

// Runs setfacl with `arguments` on `path`.
inline bool setAcl(const QString& path, const QStringList& arguments)
{
    QString error;
    runTool("setfacl", arguments + QStringList{path}, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return error.isEmpty();
}

// Why ACLs cannot be tried in `folder`, empty when they can: only a file
// system without them is a reason for a test to skip.
inline QString noAcls(const QString& folder)
{
    const QString probe = folder + "/.acl-probe";
    {
        QFile file(probe);
        if (!file.open(QIODevice::WriteOnly))
            return "no file can be made in " + folder;
    }
    QString error;
    runTool("setfacl", {"-m", "u:65534:rw-", probe}, &error);
    QFile::remove(probe);
    return error.contains("Operation not supported") ? "the file system of " + folder + " keeps no ACLs" : QString();
}

} // namespace fenra::test
