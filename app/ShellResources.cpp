#include "app/ShellResources.h"

#include <QtCore/qglobal.h>
#include <QDir>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerFenraResources()
{
    Q_INIT_RESOURCE(fenra);
}

void initShellResources()
{
    static const bool done = (registerFenraResources(), true);
    (void)done;
}
