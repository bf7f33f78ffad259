#include "source/UpdateSource.h"

#include "formats/Minisign.h"
#include "net/Transfer.h"
#include "source/ServerLayout.h"
#include "source/SignedFileFetch.h"
#include "source/UpdateFetch.h"
#include "util/NumericText.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// The count is a number and a line end; this only bounds what a hostile server makes us hold.
constexpr qint64 kCountBytes = 64 * 1024;

// A user and password are never logged, not even in an address that is refused. A refused
// address cannot be trusted to end its password before a "/", so everything up to its last "@"
// goes: in a path, that costs the log a few letters, never a secret.
QString withoutUserInfo(const QString &text)
{
    const qsizetype slashes = text.indexOf(QStringLiteral("//"));
    const qsizetype start = slashes >= 0 ? slashes + 2 : 0;
    const qsizetype at = text.lastIndexOf(u'@');
    return at < start ? text : text.left(start) + text.mid(at + 1);
}

// An http or https address whose path ends in "/", so that file names can be appended; anything
// else is no server at all, and refused says why.
QString normalisedBase(const QString &base, QString *refused)
{
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString quoted = u'"' + withoutUserInfo(base) + u'"';
    if (!url.isValid() || (scheme != u"http" && scheme != u"https")) {
        *refused = quoted + QStringLiteral(" is not an http:// or https:// address");
        return {};
    }
    if (url.host().isEmpty()) {
        *refused = quoted + QStringLiteral(" names no host");
        return {};
    }
    return base.endsWith(u'/') ? base : base + u'/';
}

} // namespace

UpdateSource::UpdateSource(Transfer &transfer, SourceConfig config, EventLog &log)
    : m_transfer(transfer), m_config(std::move(config)), m_log(log),
      m_order(std::make_shared<BaseOrder>(m_config, m_transfer.limits().giveWayTimeout, m_log))
{
}

UpdateSource::~UpdateSource() = default;

QStringList UpdateSource::parseBases(const QString &text, QString *refused)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QStringList bases;
    QStringList why;
    for (const QString &given : text.split(spaces, Qt::SkipEmptyParts)) {
        QString reason;
        const QString base = normalisedBase(given, &reason);
        if (base.isEmpty())
            why << reason;
        else
            bases << base;
    }
    *refused = why.join(QStringLiteral("; "));
    return bases;
}

UpdateSource::Count UpdateSource::count()
{
    const QString name = ServerLayout::countName();
    return failOver(name, Count{Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor")), 0, {}},
                    [&](int base, std::optional<std::chrono::milliseconds> wait) {
                        const FetchResult fetched = m_transfer.fetch(
                            ServerLayout::addressOf(m_config.bases[base], name), kCountBytes, wait);
                        if (!fetched.outcome.ok())
                            return Count{fetched.outcome, 0, {}};
                        return Count{fetched.outcome,
                                     numericValue(ServerLayout::countText(fetched.body)),
                                     m_config.bases[base]};
                    });
}

std::unique_ptr<UpdateFetch> UpdateSource::archive(double index, const QString &folder)
{
    if (!hasServer())
        return nullptr;
    const QString name = ServerLayout::archiveName(index);
    return std::make_unique<UpdateFetch>(m_transfer, m_order->inSettingsOrder(name), name,
                                         folder);
}

FetchResult UpdateSource::signedFile(const QString &name, qint64 maxBytes)
{
    const std::unique_ptr<SignedFileFetch> fetch = beginSignedFile(name, maxBytes);
    if (!fetch)
        return {Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor")), {}};
    fetch->start();
    return fetch->take();
}

std::unique_ptr<SignedFileFetch> UpdateSource::beginSignedFile(const QString &name, qint64 maxBytes)
{
    if (!hasServer())
        return nullptr;
    return std::make_unique<SignedFileFetch>(m_transfer, m_order->turnsFor(name), keys(), name,
                                             maxBytes);
}

RangeFetch::Result UpdateSource::pieces(double index, const QList<RangeFetch::Piece> &pieces,
                                        const std::function<void(qint64)> &advanced)
{
    const QString name = ServerLayout::archiveName(index);
    return failOver(name,
                    RangeFetch::Result{Outcome::failure(ErrorKind::Config, QStringLiteral("Sin servidor")), false},
                    [&](int base, std::optional<std::chrono::milliseconds> wait) {
                        return m_transfer
                            .ranges(ServerLayout::addressOf(m_config.bases[base], name), pieces, wait)
                            ->run(advanced);
                    });
}

void UpdateSource::reconfigure(SourceConfig config)
{
    m_config = std::move(config);
    m_order = std::make_shared<BaseOrder>(m_config, m_transfer.limits().giveWayTimeout, m_log);
}

void UpdateSource::prepareConnection()
{
    if (hasServer())
        m_transfer.prepareArchiveConnection(QUrl(m_config.bases.first()));
}
