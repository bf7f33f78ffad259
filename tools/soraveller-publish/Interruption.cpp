#include "Interruption.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// add holds at most its staged archive and one small file's temporary (an index, a signature)
// at once.
constexpr int kSlots = 4;
constexpr size_t kPathBytes = 4096;

enum SlotState : int { Free, Filling, Live };

// Plain storage the handler can read without allocating: a path is written whole before its
// slot turns Live.
char g_paths[kSlots][kPathBytes];
std::atomic<int> g_state[kSlots];

extern "C" void removeHeldAndEnd(int signal)
{
    for (int i = 0; i < kSlots; ++i) {
        if (g_state[i].load() == Live)
            std::remove(g_paths[i]);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

namespace Interruption {

void install()
{
    std::signal(SIGINT, removeHeldAndEnd);
    std::signal(SIGTERM, removeHeldAndEnd);
}

Held::Held(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (size_t(encoded.size()) >= kPathBytes)
        return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (!g_state[i].compare_exchange_strong(expected, Filling))
            continue;
        std::memcpy(g_paths[i], encoded.constData(), size_t(encoded.size()) + 1);
        g_state[i].store(Live);
        m_slot = i;
        return;
    }
}

Held::~Held()
{
    if (m_slot >= 0)
        g_state[m_slot].store(Free);
}

} // namespace Interruption
