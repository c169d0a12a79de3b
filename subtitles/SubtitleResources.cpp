#include "subtitles/SubtitleResources.h"

#include <QtCore/qglobal.h>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerSubtitleResources()
{
    Q_INIT_RESOURCE(subtitles);
}

void initSubtitleResources()
{
    static const bool done = (registerSubtitleResources(), true);
    (void)done;
}
