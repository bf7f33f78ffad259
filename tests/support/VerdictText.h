#pragma once

#include "formats/Minisign.h"

#include <QByteArray>
#include <QMetaType>
#include <QtTest/qtestcase.h>

Q_DECLARE_METATYPE(Minisign::Verdict)

namespace Minisign {
// Failure messages name the verdict by its number.
inline char *toString(Verdict verdict)
{
    return qstrdup(QByteArray::number(int(verdict)).constData());
}
} // namespace Minisign
