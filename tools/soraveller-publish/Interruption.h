#pragma once

#include <QString>

// Ctrl-C (or a plain kill) while add, resign or index writes leaves none of their hidden
// temporaries in the served folder: a 2 GiB half-copy there would sit beside what players
// download until someone noticed. The handler removes the files held at that moment, then lets
// the signal end the program as it would have.
namespace Interruption {

// Once, at the start of the program.
void install();

// A temporary held for removal on interruption for as long as this lives.
class Held
{
public:
    explicit Held(const QString &path);
    ~Held();
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    int m_slot = -1;
};

} // namespace Interruption
