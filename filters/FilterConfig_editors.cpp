// The catalogue's editor registry: one property editor per filter uuid, kept
// until the process ends.

#include "filters/Property_QT_UI.h"
#include "filters/catalogue/FilterConfig.h"

#include <QDebug>
#include <mlt++/Mlt.h>

QWidget* FilterConfig::getFiltersQWidgets(Mlt::Filter* filter, int position)
{
    qDebug() << "滤镜数量" << editorMap.size();
    if (!filter)
        return nullptr;
    const QUuid uuid = getFilterUuid(*filter);
    if (uuid.isNull()) {
        qDebug() << "是空的uuid" << uuid;
        return nullptr;
    }
    if (Property_QT_UI* editor = editorMap.value(uuid))
        return editor->init(filter, position, true);
    auto* editor = new Property_QT_UI;
    QWidget* form = editor->init(filter, position, true);
    editorMap.insert(uuid, editor);
    return form;
}

Property_QT_UI* FilterConfig::get_Property_QT_UI_from_Properties(Mlt::Properties& filter)
{
    return editorMap.value(getFilterUuid(filter), nullptr);
}

void FilterConfig::releaseEditor(const QUuid& uuid)
{
    // Later: the editor may be on the stack of the edit that removed it.
    if (Property_QT_UI* editor = editorMap.take(uuid))
        editor->deleteLater();
}
