#pragma once

#include "util/Outcome.h"

#include <QByteArray>
#include <QUrl>

class QNetworkReply;

// What an archive download makes of a response before a byte of its body is written: whether it
// is a redirect and where to, whether it resumes the .part or replaces it, the body's length,
// and the validator that may guard a later resume. Pure decisions on the status and headers;
// the download acts on them.
namespace ResponseCheck {

enum class Take {
    Resume,  // 206 for the range asked: append to the .part
    Whole,   // 200: the whole archive, the .part starts over
    Restart, // 416 for a resume: ask again for the whole archive
    Refuse,  // anything else: the download fails with the reason given
};

struct Verdict
{
    Take take = Take::Refuse;
    Outcome refusal;       // for Refuse
    double expected = -1;  // the whole archive's length when the response tells it
};

// resumeFrom: the bytes asked to be skipped (0: the whole file was asked for); restarted: a
// restart was already tried.
Verdict judge(const QNetworkReply &reply, qint64 resumeFrom, bool restarted);

// Whether the response is a redirect that names where to.
bool isRedirect(const QNetworkReply &reply);
// Where a redirect leads from location, or why it is not followed: an address that is not
// http or https, or one from https to http.
Outcome redirectTarget(const QNetworkReply &reply, const QUrl &location, QUrl *target);

// The strong validator of the response (ETag, else Last-Modified); empty when it has none.
QByteArray strongValidator(const QNetworkReply &reply);

int status(const QNetworkReply &reply);

} // namespace ResponseCheck
