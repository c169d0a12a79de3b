/*
 * Draws a random UUID, so blocks need no shared counter.
 */
#include "subtitles/My_sub_ok.h"

#include <QUuid>

QString My_sub_ok::newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithBraces);
}
