#!/usr/bin/env python3
"""The rooms of src/ and their order: a file includes its own room and rooms below it only, and
no two units (a .h with its .cpp) include each other. Exits 1 naming every include that breaks it.

    python3 tests/layout/rooms.py [source folder]
"""
import os
import re
import sys

ORDER = ['util', 'formats', 'net', 'source', 'install', 'update', 'window']


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..', 'src')
    rank = {room: i for i, room in enumerate(ORDER)}
    uses = {}  # unit ("room/Name") -> units it includes
    problems = []
    for room in sorted(os.listdir(src)):
        folder = os.path.join(src, room)
        if not os.path.isdir(folder):
            continue
        if room not in rank:
            problems.append('%s/ is no room of the order %s' % (room, ' <- '.join(ORDER)))
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(('.h', '.cpp')):
                continue
            unit = room + '/' + re.sub(r'(Posix|Windows)?\.(h|cpp)$', '', name)
            uses.setdefault(unit, set())
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for included in re.findall(r'^#include "([^"]+)\.h"', f.read(), re.M):
                    to = included.split('/')[0]
                    if to in rank and rank[to] > rank[room]:
                        problems.append('%s/%s includes %s.h, a room above its own' % (room, name, included))
                    if included != unit:
                        uses.setdefault(unit, set()).add(included)
    for unit, used in sorted(uses.items()):
        for other in sorted(used):
            if other > unit and unit in uses.get(other, ()):
                problems.append('%s and %s include each other' % (unit, other))
    for problem in problems:
        print(problem)
    print('%d units in %d rooms, %d problems' % (len(uses), len(ORDER), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
