#include "subtitles/Draft_Text.h"

#include "subtitles/DraftJson.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QRegularExpression& captionPiece()
{
    // The shortest text between ">[" and the next "]<", across line breaks.
    static const QRegularExpression piece(QStringLiteral("\\>\\[(.*?)\\]\\<"),
                                          QRegularExpression::DotMatchesEverythingOption);
    return piece;
}

} // namespace

Draft_Text::Draft_Text(const QJsonObject& material)
    : id(material.value(QLatin1String("id")).toString())
    , content(material.value(QLatin1String("content")).toString())
    , json(material)
{
    if (isJsonForm(content)) {
        // Qt would take far more memory than the text: dense JSON is
        // refused unparsed, as in the content file around it.
        if (const QString refusal = DraftJson::countsRefusal(content); !refusal.isEmpty()) {
            qDebug() << "字幕内容过大:" << refusal;
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
        if (doc.isNull()) {
            qDebug() << "无效的JSON字符串";
            return;
        }
        const QJsonObject object = doc.object(); // an array counts as an empty object
        if (object.contains(QLatin1String("text")))
            lines.append(object.value(QLatin1String("text")).toString());
        else
            qDebug() << "JSON中没有'text'字段";
        return;
    }
    QRegularExpressionMatchIterator it = captionPiece().globalMatch(content);
    while (it.hasNext())
        lines.append(it.next().captured(1));
}

QJsonObject Draft_Text::get_content_from_tr(const QString& tr) const
{
    QJsonObject result = json;
    QString c = content;
    if (isJsonForm(c)) {
        DraftJson json; // the styles' other members come back as written
        const QJsonDocument doc = json.parse(c.toUtf8());
        if (doc.isObject()) {
            QJsonObject o = doc.object();
            o.insert(QLatin1String("text"), tr);
            QJsonArray styles = o.value(QLatin1String("styles")).toArray();
            for (qsizetype i = 0; i < styles.size(); ++i) {
                QJsonObject style = styles.at(i).toObject();
                // Ranges count UTF-16 code units, as QString::size does.
                style.insert(QLatin1String("range"), QJsonArray{0, qint64(tr.size())});
                styles.replace(i, style);
            }
            o.insert(QLatin1String("styles"), styles);
            c = QString::fromUtf8(json.toJson(QJsonDocument(o), QJsonDocument::Compact));
        } else {
            qDebug() << "无效的JSON字符串";
        }
    } else {
        // Rebuilt by position, so a caption text that also occurs inside the
        // tags (a colour value, a size) is never touched there.
        QString rebuilt;
        qsizetype from = 0;
        bool first = true;
        QRegularExpressionMatchIterator it = captionPiece().globalMatch(content);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            rebuilt += QStringView(content).mid(from, match.capturedStart(1) - from);
            if (first)
                rebuilt += tr;
            first = false;
            from = match.capturedEnd(1);
        }
        rebuilt += QStringView(content).mid(from);
        c = rebuilt;
    }
    result.insert(QLatin1String("content"), c);
    return result;
}
