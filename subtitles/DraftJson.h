#pragma once

// JSON of the outside editors' drafts, read and written with Qt's JSON
// classes, except that integers beyond 64 bits come back as they were
// written: Qt reads them as doubles and would write them back rounded
// (123456789012345678901 as 123456789012345680000). Each one stands in the
// parsed document as a string that only this object knows, and is put back
// when the document is written.

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringView>

class DraftJson
{
public:
    // QJsonDocument::fromJson with the integers beyond 64 bits kept here.
    // A new parse forgets the integers of the last one. Text with more
    // objects and arrays than DraftFile::kContainerBound, or more values
    // than DraftFile::kValueBound, or a string longer than
    // DraftFile::kStringBound, is refused unparsed (Qt would take far more
    // memory than the text): a null document, and refusal() says why.
    QJsonDocument parse(const QByteArray& bytes);
    // The counts of parse() alone, over text that is still a QString (the
    // JSON inside a caption material's "content", its strings counted in
    // UTF-16 units): why it would be refused, or empty.
    static QString countsRefusal(QStringView text);
    // Qt's text of `doc`, each kept integer written as it was read.
    QByteArray toJson(const QJsonDocument& doc, QJsonDocument::JsonFormat format) const;

    qsizetype keptIntegers() const { return m_integers.size(); }
    // Why the last parse refused the text; empty when it did not.
    QString refusal() const { return m_refusal; }

private:
    QByteArray m_tag; // random, absent from the parsed text
    QList<QByteArray> m_integers;
    QString m_refusal;
};
