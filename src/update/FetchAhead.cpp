/*
 * Holds at most one archive fetch ahead of its turn, with the index of the item it belongs to.
 * start() fills that slot and take() empties it, beginning a new fetch when the held one is
 * missing, belongs to another item or gave way.
 */
#include "update/FetchAhead.h"

#include "net/Transfer.h"
#include "source/UpdateFetch.h"
#include "source/UpdateSource.h"

#include <QEventLoop>

FetchAhead::FetchAhead(UpdateSource &source, Transfer &transfer, QString folder)
    : m_source(source), m_transfer(transfer), m_folder(std::move(folder))
{
}

FetchAhead::~FetchAhead() = default;

std::unique_ptr<UpdateFetch> FetchAhead::take(const PlanItem &item)
{
    std::unique_ptr<UpdateFetch> fetch = std::move(m_ahead);
    // An unusable fetch is destroyed before begin() waits for the transfer.
    if (fetch && (m_aheadIndex != item.index || fetch->gaveWay()))
        fetch.reset();
    return fetch ? std::move(fetch) : begin(item);
}

void FetchAhead::start(const PlanItem &item)
{
    if (m_ahead)
        return;
    m_source.prepareConnection();
    // Without a server this stays null, so a later start() tries again.
    m_ahead = begin(item);
    m_aheadIndex = item.index;
}

void FetchAhead::forgetIfGaveWay()
{
    if (m_ahead && m_ahead->gaveWay())
        m_ahead.reset();
}

void FetchAhead::cancel()
{
    if (m_ahead)
        m_ahead->cancel();
}

void FetchAhead::restart()
{
    cancel();
    m_ahead.reset();
}

std::unique_ptr<UpdateFetch> FetchAhead::begin(const PlanItem &item)
{
    if (!m_source.hasServer())
        return nullptr;
    waitWhileTransferBusy();
    std::unique_ptr<UpdateFetch> fetch = m_source.archive(item.index, m_folder);
    fetch->start();
    return fetch;
}

void FetchAhead::waitWhileTransferBusy()
{
    // Tested again after each wake, as another transfer may have started since the idle signal.
    while (m_transfer.isBusy()) {
        QEventLoop loop;
        QObject::connect(&m_transfer, &Transfer::idle, &loop, &QEventLoop::quit);
        if (m_transfer.isBusy())
            loop.exec();
    }
}
