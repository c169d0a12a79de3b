#include "account/AccountResources.h"

#include <QtCore/qglobal.h>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerAccountResources()
{
    Q_INIT_RESOURCE(account);
}

void initAccountResources()
{
    static const bool done = (registerAccountResources(), true);
    (void)done;
}
