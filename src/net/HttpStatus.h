/*
 * Classifies HTTP status codes and words them in Spanish; 0 stands for no answer and, like 304, is
 * neither success nor error.
 */
#pragma once

#include <QString>

namespace HttpStatus {

inline bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}
inline bool isError(int status)
{
    return status >= 400;
}
inline QString describe(int status)
{
    return status == 0 ? QStringLiteral("El servidor no respondio")
                       : QStringLiteral("El servidor respondio %1").arg(status);
}

} // namespace HttpStatus
