#!/usr/bin/env python3
"""What resetting deflate's history at every chunk costs, against only ending the block there.

The text is the chunks row's (numbered lines drawn from a small pool); it is deflated by zlib at
level 6, whole, and cut every SIZE bytes (default 64 KiB, the cutter's average) with a full flush
(what `add` publishes: each chunk inflates alone) and with a sync flush (the block ends, the
history stays: a chunk would then need the 32 KiB before it to inflate).

    bench/flush-cost.py [MiB] [chunk bytes]
"""
import random
import sys
import zlib

size = int(sys.argv[1] if len(sys.argv) > 1 else 64) * 1024 * 1024
step = int(sys.argv[2]) if len(sys.argv) > 2 else 64 * 1024
words = ("torvessa mapa npc objeto hechizo arma armadura pocion oro plata cofre puerta ciudad "
         "bosque cueva dragon espada escudo arco flecha nivel mision clan gremio tienda mercader "
         "guardia rey reina castillo torre rio lago montana").split()
r = random.Random(64)
pool = [" ".join(r.choice(words) for _ in range(r.randrange(4, 10))) for _ in range(64)]
lines, n, i = [], 0, 0
while n < size:
    line = "%07d %s = %d\n" % (i, r.choice(pool), r.randrange(10000))
    lines.append(line)
    n += len(line)
    i += 1
text = "".join(lines).encode()[:size]


def deflated(flush):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    out = 0
    for at in range(0, len(text), step if flush is not None else len(text)):
        out += len(c.compress(text[at:at + step] if flush is not None else text))
        last = flush is None or at + step >= len(text)
        out += len(c.flush(zlib.Z_FINISH if last else flush))
    return out


whole = deflated(None)
print("text %d bytes, deflated whole at level 6: %d" % (len(text), whole))
for name, flush in (("full flush", zlib.Z_FULL_FLUSH), ("sync flush", zlib.Z_SYNC_FLUSH)):
    made = deflated(flush)
    print("every %d bytes, %s: %d (%+.2f %%)" % (step, name, made, 100.0 * (made - whole) / whole))
