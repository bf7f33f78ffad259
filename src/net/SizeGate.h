#pragma once

#include <QtGlobal>

// The hold on an archive's body while the size its signature gives may still lift the
// configured bound: a body announced beyond the bound, or one that reaches it, waits unread (the
// reply's bounded buffer fills and the connection waits) until the signature says how large the
// archive may be, or that it says nothing. The signature's own fetch limit bounds the wait.
class SizeGate
{
public:
    // A signed size may yet come.
    void awaitSignedSize() { m_liftMayCome = true; }
    // The bound is final now: a signed size came, or none will.
    void settleBound() { m_liftMayCome = false; }
    bool liftMayCome() const { return m_liftMayCome; }

    // The body waits; nothing is read meanwhile.
    void hold() { m_held = true; }
    bool held() const { return m_held; }
    // The wait is over; true when there was one, so the body is to be read again.
    bool release()
    {
        const bool was = m_held;
        m_held = false;
        return was;
    }

    // How much of the body may be read now, of a buffer of buffer bytes, with have bytes already
    // taken: up to the bound while it may still be lifted. bound < 0: no bound.
    qint64 readable(qint64 bound, qint64 have, qint64 buffer) const
    {
        if (!m_liftMayCome || bound < 0)
            return buffer;
        return qBound<qint64>(0, bound - have, buffer);
    }

private:
    bool m_liftMayCome = false;
    bool m_held = false;
};
