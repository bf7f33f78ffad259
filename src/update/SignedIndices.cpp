#include "update/SignedIndices.h"

#include "formats/ArchiveIndex.h"
#include "install/HeldIndices.h"
#include "source/ServerLayout.h"
#include "source/SignedFileFetch.h"
#include "source/UpdateSource.h"

#include <QEventLoop>

#include <map>
#include <vector>

namespace SignedIndices {

namespace {

// Files on their way at once. Qt keeps six connections to a host: more would only queue in Qt,
// their time limits running while they wait. Each index may come to ArchiveIndex::kMaxBytes, so
// this also bounds what the run holds beyond the indices already read.
constexpr double kInFlight = 6;

// The indices first..last, asked for side by side in order, each verified (by its fetch) and
// read as soon as it arrives. Only the window from the first unfinished one onwards is on its
// way, so that once an index is known missing, nothing beyond it has been asked for but what
// was already in the window, and every one before it is still asked for: the first that lacks,
// in order, is what the run reports, whichever ended first.
class Window
{
public:
    Window(UpdateSource &source, double first, double last, QString root)
        : m_source(source), m_root(std::move(root)), m_first(first), m_last(last), m_next(first)
    {
        m_read.resize(std::size_t(last - first + 1));
    }

    std::optional<QList<FinalState::Update>> run(Missing *missing)
    {
        fill();
        if (!m_fetches.empty())
            m_loop.exec();
        if (m_missing) {
            *missing = *m_missing;
            for (std::size_t i = 0; i < m_read.size() && m_first + double(i) < m_missing->index &&
                                    m_read[i];
                 ++i)
                missing->before.append({m_first + double(i), std::move(*m_read[i])});
            return std::nullopt;
        }
        QList<FinalState::Update> updates;
        updates.reserve(qsizetype(m_read.size()));
        for (std::size_t i = 0; i < m_read.size(); ++i)
            updates.append({m_first + double(i), std::move(*m_read[i])});
        return updates;
    }

private:
    // Starts the next ones while the window has room, and none beyond an index known missing.
    // The first index travels alone: a server publishes indices for every update or, an older
    // one, for none, and then that one request is all the run costs it, as one by one.
    void fill()
    {
        const auto firstUnfinished = [this] {
            return m_fetches.empty() ? m_next : m_fetches.begin()->first;
        };
        const double room = m_read.front() ? kInFlight : 1;
        while (m_next <= m_last && m_next < firstUnfinished() + room &&
               !(m_missing && m_next > m_missing->index)) {
            const double index = m_next++;
            const QString name = ServerLayout::indexName(ServerLayout::archiveName(index));
            std::unique_ptr<SignedFileFetch> fetch =
                m_source.beginSignedFile(name, ArchiveIndex::kMaxBytes);
            if (!fetch) {
                lacks({index, name, QStringLiteral("Sin servidor"), false});
                return;
            }
            if (!m_root.isEmpty())
                fetch->holdCopy(HeldIndices::read(m_root, name, ArchiveIndex::kMaxBytes));
            SignedFileFetch *started = fetch.get();
            QObject::connect(started, &SignedFileFetch::finished, &m_loop,
                             [this, index] { arrived(index); });
            m_fetches.emplace(index, std::move(fetch));
            started->start();
        }
    }

    void arrived(double index)
    {
        const auto found = m_fetches.find(index);
        if (found == m_fetches.end())
            return;
        std::unique_ptr<SignedFileFetch> fetch = std::move(found->second);
        m_fetches.erase(found);
        const FetchResult fetched = fetch->take();
        m_spent.push_back(std::move(fetch));
        const QString name = m_spent.back()->name();
        if (!fetched.outcome.ok()) {
            lacks({index, name, fetched.outcome.message, false});
        } else {
            QString unreadable;
            auto parsed = ArchiveIndex::parse(fetched.body, &unreadable);
            if (parsed && !m_root.isEmpty() && !m_spent.back()->tookHeld())
                HeldIndices::keep(m_root, name, fetched.body);
            if (parsed)
                m_read[std::size_t(index - m_first)] = std::move(*parsed);
            else
                lacks({index, name, unreadable, true});
        }
        fill();
        if (m_fetches.empty())
            m_loop.quit();
    }

    // An index that lacks stops the run at the first such in order; those beyond it are no
    // longer wanted.
    void lacks(const Missing &what)
    {
        if (m_missing && m_missing->index < what.index)
            return;
        m_missing = what;
        for (auto it = m_fetches.upper_bound(what.index); it != m_fetches.end();)
            it = m_fetches.erase(it);
    }

    UpdateSource &m_source;
    const QString m_root; // where indices are held; empty: none are
    const double m_first;
    const double m_last;
    double m_next;
    std::map<double, std::unique_ptr<SignedFileFetch>> m_fetches; // on their way, by update
    // Ended, kept to the end of the run: one may still be announcing its end when the next ends
    // (they hold nothing but their names by then).
    std::vector<std::unique_ptr<SignedFileFetch>> m_spent;
    std::vector<std::optional<ArchiveIndex>> m_read; // by update, from first
    std::optional<Missing> m_missing;
    QEventLoop m_loop;
};

} // namespace

std::optional<QList<FinalState::Update>> fetch(UpdateSource &source, double first, double last,
                                               Missing *missing, const QString &root)
{
    if (last < first)
        return QList<FinalState::Update>{};
    return Window(source, first, last, root).run(missing);
}

} // namespace SignedIndices
