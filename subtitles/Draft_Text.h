#pragma once

// One caption material of an outside editor's draft ("materials"/"texts"):
// its id, its raw "content" and the caption texts taken out of it. The
// content comes as a JSON object whose "text" is the caption, or as markup
// with the caption between ">[" and "]<".

#include <QJsonObject>
#include <QString>
#include <QStringList>

class Draft_Text
{
public:
    QString id;
    QString content;
    QStringList lines;
    QJsonObject json;

    Draft_Text() = default;
    explicit Draft_Text(const QJsonObject& material);

    // A copy of the whole material whose "content" carries `tr` in place of
    // the caption: the JSON form's "text" with every style's "range" over
    // the new text, or the markup's first bracketed piece (later pieces
    // emptied), the tags left as they were.
    QJsonObject get_content_from_tr(const QString& tr) const;

    static bool isJsonForm(const QString& content) { return content.startsWith(QLatin1Char('{')); }
};
