#include "resources/FenraResources.h"

#include <QtCore/qglobal.h>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerFenraResources()
{
    Q_INIT_RESOURCE(fenra);
}

void initFenraResources()
{
    static const bool done = (registerFenraResources(), true);
    (void)done;
}
