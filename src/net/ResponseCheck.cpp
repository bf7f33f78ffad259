/*
 * Turns a reply's status and headers into decisions, without reading the body or keeping any
 * state. judge() picks the verdict, leaving the details of a 206 to resumed() and of a 200 to
 * whole(); the redirect functions and strongValidator() are separate questions on the same
 * headers.
 */
#include "net/ResponseCheck.h"

#include "net/HttpStatus.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace ResponseCheck {

// 0 when no HTTP status was received, as after a failed connection.
int status(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

namespace {

Verdict refuse(ErrorKind kind, const QString &why)
{
    return {Take::Refuse, Outcome::failure(kind, why), -1};
}

Verdict resumed(const QNetworkReply &reply, qint64 resumeFrom)
{
    static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto match =
        range.match(QString::fromLatin1(reply.rawHeader("Content-Range")).trimmed());
    // Appending from any other start would leave a gap or an overlap. With resumeFrom 5000, "bytes
    // 5000-9999/10000" resumes and expects 10000 in all; a total of * gives -1.
    if (!match.hasMatch() || match.captured(1).toLongLong() != resumeFrom)
        return refuse(ErrorKind::HttpStatus, QStringLiteral("Rango no valido del servidor"));
    return {Take::Resume, {}, match.captured(3) != u"*" ? match.captured(3).toDouble() : -1};
}

Verdict whole(const QNetworkReply &reply)
{
    // A length that is not a whole number tells nothing: the body is taken until the connection
    // ends, and the signature decides whether it is whole.
    bool isWhole = false;
    const QByteArray length = reply.rawHeader("Content-Length").trimmed();
    // toLongLong would accept "+500", which is not a valid length, so a leading plus counts as
    // unknown.
    const qint64 promised = length.toLongLong(&isWhole);
    return {Take::Whole, {},
            isWhole && promised >= 0 && !length.startsWith('+') ? double(promised) : -1};
}

} // namespace

Verdict judge(const QNetworkReply &reply, qint64 resumeFrom, bool restarted)
{
    const int code = status(reply);
    // Asked for as they are: a compressed body would be a bomb the size checks cannot see.
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    // Only for success codes, so that an error with a coded body is still reported by its status.
    if (!encoding.isEmpty() && encoding != "identity" && HttpStatus::isSuccess(code))
        return refuse(ErrorKind::HttpStatus, QStringLiteral("Codificacion no admitida"));
    // The server has nothing from that offset on. One restart is allowed; a second 416 falls
    // through to the refusal, which prevents a loop.
    if (code == 416 && resumeFrom > 0 && !restarted)
        return {Take::Restart, {}, -1};
    if (code == 206 && resumeFrom > 0)
        return resumed(reply, resumeFrom);
    if (code == 200)
        return whole(reply);
    return refuse(ErrorKind::HttpStatus, HttpStatus::describe(code));
}

bool isRedirect(const QNetworkReply &reply)
{
    const int code = status(reply);
    // 304 lies in the range but means "not modified" and leads nowhere.
    return code >= 300 && code < 400 && code != 304 && reply.hasRawHeader("Location");
}

Outcome redirectTarget(const QNetworkReply &reply, const QUrl &location, QUrl *target)
{
    *target = location.resolved(QUrl::fromEncoded(reply.rawHeader("Location").trimmed()));
    // The address goes into an error message, so any user and password are left out.
    const QString shown = target->toDisplayString(QUrl::RemoveUserInfo);
    if (!target->isValid() || (target->scheme() != u"http" && target->scheme() != u"https"))
        return Outcome::failure(
            ErrorKind::Network,
            QStringLiteral("Redireccion a una direccion que no es http ni https: %1")
                .arg(shown.isEmpty() ? QStringLiteral("(no valida)") : shown));
    if (location.scheme() == u"https" && target->scheme() != u"https")
        return Outcome::failure(ErrorKind::Network, QStringLiteral("Redireccion insegura"));
    return Outcome::success();
}

QByteArray strongValidator(const QNetworkReply &reply)
{
    // Only a strong validator may guard a later range request.
    QByteArray validator = reply.rawHeader("ETag");
    // Equal weak tags do not promise equal bytes, so Last-Modified takes the place of a W/ tag.
    if (validator.isEmpty() || validator.startsWith("W/"))
        validator = reply.rawHeader("Last-Modified");
    return validator;
}

} // namespace ResponseCheck
