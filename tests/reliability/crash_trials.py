#!/usr/bin/env python3
"""Crash trials: the real updater, killed with SIGKILL at many moments of a run, must never count
an update whose files are not all in place, must never leave a torn game file or a stray under a
name the game could load, and the next clean run must bring the folder to exactly the published
state.

The moments come from outside the product: the update server holds or throttles a body, or the
test reacts (inotify) to a file the updater creates or renames, or it waits a set time after the
last byte of a signature went out. Four signed archives (two of them several megabytes, so that
extraction takes a while; one signed in minisign's legacy form) over a small shipped tree; and
two updates published by the operator's tool, the second changing a large pack in a few places,
for a player who holds the first and fetches only the changed chunks.

usage: crash_trials.py <soraveller executable>    exit 0 pass, 1 fail, 77 a tool is missing
environment: SORAVELLER_ONLY=<regex> runs only the trials it matches; SORAVELLER_KEEP_TMP=1 keeps
the trials' folders.
"""

import hashlib
import os
import random
import re
import signal
import sys
import tempfile
import time
import urllib.parse

import harness as h

KILL_WAIT = 30       # seconds for a moment to come
RUN_LIMIT = 120      # seconds for a clean run
CHUNKED_PACK = 'datos/paquete.pak'


# --- the published updates ------------------------------------------------------------------------

def make_updates(workdir):
    rng = random.Random(20240611)
    shipped = {
        'version.txt': b'Torvessa 1.0.0\r\n',
        'jugador.cfg': b'configuracion del jugador\n',
        'maps/mapa01.dat': b'mapa uno, primera edicion\n',
        'graficos/fondo.bmp': h.noise(rng, 4000),
    }
    big = 48 * 1024
    p0 = {'version.txt': b'Torvessa 1.0.1\r\n', 'maps/mapa01.dat': h.noise(rng, 9000),
          'leeme.txt': b'Bienvenido a Torvessa.\n', 'sonidos/ambiente.wav': h.noise(rng, 8000)}
    p1 = {'version.txt': b'Torvessa 1.0.2\r\n', 'graficos/fondo.bmp': h.noise(rng, 6000)}
    p1.update({'graficos/g%03d.bmp' % i: h.noise(rng, big) for i in range(120)})
    p2 = {'version.txt': b'Torvessa 1.0.3\r\n', 'maps/mapa01.dat': b'mapa uno, segunda\n',
          'maps/mapa02.dat': h.noise(rng, 5000), 'docs/notas.txt': b'Notas 1.0.3\n'}
    p3 = {'version.txt': b'Torvessa 1.0.4\r\n'}
    p3.update({'graficos/g%03d.bmp' % i: h.noise(rng, big) for i in range(90)})
    p3.update({'graficos/h%03d.bmp' % i: h.noise(rng, big) for i in range(30)})
    key = h.Key(os.path.join(workdir, 'key'))
    updates = h.UpdateSet(os.path.join(workdir, 'published'), key, shipped, [p0, p1, p2, p3],
                          legacy={2})
    p2b = {'version.txt': b'Torvessa 1.0.3b\r\n', 'maps/mapa02.dat': h.noise(rng, 7000),
           'docs/notas.txt': b'Notas 1.0.3, corregidas\n'}
    return updates, updates.republished(2, p2b)


def make_chunked(workdir, key, publish_exe):
    """Two updates published by the operator's tool: the second changes a pack of a few MiB of
    noise in four places (so that a player holding the first fetches a few of its dozens of
    chunks and copies the rest from the pack in place) and replaces many small files (so that
    placing takes a while)."""
    rng = random.Random(20261218)
    pack = h.noise(rng, 6 * 1024 * 1024)
    changed = bytearray(pack)
    for where in (0.13, 0.38, 0.62, 0.87):
        at = int(len(pack) * where)
        changed[at:at + 64] = h.noise(rng, 64)
    sounds = 80
    p0 = {'version.txt': b'Torvessa 2.0.0\r\n', CHUNKED_PACK: pack}
    p0.update({'sonidos/s%03d.wav' % i: h.noise(rng, 3000) for i in range(sounds)})
    p1 = {'version.txt': b'Torvessa 2.0.1\r\n', CHUNKED_PACK: bytes(changed)}
    p1.update({'sonidos/s%03d.wav' % i: h.noise(rng, 3000) for i in range(sounds)})
    updates = h.UpdateSet(os.path.join(workdir, 'chunked'), key, {'version.txt': b'1.9\r\n'},
                          [p0, p1])
    return updates.published_by_add(publish_exe, os.path.join(workdir, 'chunked-server'))


# --- what a chunked update needs -----------------------------------------------------------------

CHUNK_LEAST = 16 * 1024  # the cutter's least chunk: a shorter file is one chunk


def index_entries(text):
    """(offset, length, header length, name, [(size, compressed size, hash)]) of each entry of a
    version 2 index."""
    entries = []
    for line in text.decode().splitlines():
        fields = line.split(' ')
        if fields[0] == 'entry':
            entries.append((int(fields[1]), int(fields[2]), int(fields[10]),
                            urllib.parse.unquote(fields[11]), []))
        elif fields[0] == 'chunk':
            entries[-1][4].append((int(fields[1]), int(fields[2]), fields[3]))
    return entries


def needed_pieces(updates, start):
    """(update, offset, length) of every byte range a player at start must fetch: the changed
    chunks of a file whose copy in place shares some of them, the whole span of any other file.
    The copy in place is cut as its writer's index says, or is one chunk when short."""
    final, local_chunks = {}, {}
    for i in range(len(updates)):
        for offset, length, header, name, chunks in index_entries(updates.indices[i][0]):
            if i < start:
                local_chunks[name] = {hash_ for _, _, hash_ in chunks}
            elif not name.endswith('/'):
                final[name] = (i, offset, length, header, chunks)
    pieces = []
    for name, (i, offset, length, header, chunks) in sorted(final.items()):
        local = updates.after[start].get(name)
        have = set()
        if local is not None and len(local) < CHUNK_LEAST:
            have = {hashlib.blake2b(local, digest_size=32).hexdigest()}
        elif local is not None:
            have = local_chunks[name]
        if chunks and any(hash_ in have for _, _, hash_ in chunks):
            at = offset + header
            for _, compressed, hash_ in chunks:
                if hash_ not in have:
                    pieces.append((i, at, compressed))
                at += compressed
        else:
            pieces.append((i, offset, length))
    return sorted(pieces)


def mid_fetch_offset(pieces, update):
    """A body offset in the middle of a request of the update's fetch that is neither its first
    nor its last: some pieces are whole by then, others not begun."""
    runs = []
    for i, offset, length in pieces:
        if i != update:
            continue
        if runs and runs[-1][-1][1] + runs[-1][-1][2] == offset:
            runs[-1].append((i, offset, length))
        else:
            runs.append([(i, offset, length)])
    assert len(runs) >= 3, 'the update is fetched in %d requests' % len(runs)
    _, offset, length = runs[len(runs) // 2][0]
    return offset + length // 2


# --- the moments of a kill ------------------------------------------------------------------------

class Moment:
    before_consent = False  # the moment comes before the download prompt is answered

    def arm(self, t):
        pass

    def wait(self, t, updater, deadline):
        raise NotImplementedError



class Hold(Moment):
    """The server stops in the middle of an answer (at a body offset, or before answering at all);
    the kill comes while it waits."""

    def __init__(self, name, at=None, delay=0.3):
        self.name, self.at, self.delay = name, at, delay
        self.before_consent = name == 'Num.txt'
        where = 'before answering' if at is None else 'at byte %s' % at
        self.label = 'server holds %s %s' % (name, where)

    def arm(self, t):
        at = self.at
        if isinstance(at, float):
            at = int(len(t.served(self.name)) * at)
        self.offset = at
        t.server.behaviours['/au/' + self.name] = h.Behaviour(hold_before=at is None, hold_at=at)

    def wait(self, t, updater, deadline):
        while time.monotonic() < deadline and updater.running():
            if t.server.wait_event('hold', '/au/' + self.name, since=t.mark[1]):
                time.sleep(self.delay)  # let the updater write what it has received
                return True
        return False


class Throttled(Moment):
    """The body trickles out; the kill comes a set time after the request, wherever it is."""

    def __init__(self, name, delay, chunk=96 * 1024, pause=0.02):
        self.name, self.delay, self.chunk, self.pause = name, delay, chunk, pause
        self.label = '%.2f s into a throttled %s' % (delay, name)

    def arm(self, t):
        t.server.behaviours['/au/' + self.name] = h.Behaviour(chunk=self.chunk, delay=self.pause)

    def wait(self, t, updater, deadline):
        while time.monotonic() < deadline and updater.running():
            if t.server.wait_event('request', '/au/' + self.name, since=t.mark[1]):
                time.sleep(self.delay)
                return True
        return False


class AfterSent(Moment):
    """A set time after the last byte of an answer left the server."""

    def __init__(self, name, delay):
        self.name, self.delay = name, delay
        self.label = '%d ms after %s was sent' % (delay * 1000, name)

    def wait(self, t, updater, deadline):
        while time.monotonic() < deadline and updater.running():
            if t.server.wait_event('sent', '/au/' + self.name, since=t.mark[1]):
                time.sleep(self.delay)
                return True
        return False


class OnFile(Moment):
    """The instant the updater creates or renames a matching file in a folder (inotify).
    staging: the moment comes while an archive's files are being written, before any of them is
    placed, so that nothing of that update may be in place."""

    def __init__(self, folder, name, mask, nth=1, what='', staging=False):
        self.folder, self.pattern, self.mask, self.nth = folder, re.compile(name), mask, nth
        self.staging = staging
        self.label = 'on the %s %s in %s/' % (ordinal(nth), what or name, folder)

    def arm(self, t):
        self.watch = h.FolderWatch()
        self.watch.add(os.path.join(t.folder.path, self.folder), self.mask)

    def wait(self, t, updater, deadline):
        try:
            return self.watch.wait(lambda _f, name, mask: bool(mask & self.mask) and
                                   bool(self.pattern.fullmatch(name)),
                                   self.nth, deadline, updater.running)
        finally:
            self.watch.close()


class WhileNextDownloads(Moment):
    """Another moment of update k's install, taken while update k+1's archive is on its way: the
    server trickles it, and the kill waits until it has been asked for (the overlap)."""

    def __init__(self, k, inner):
        self.next, self.inner = h.archive_name(k + 1), inner
        self.label = '%s, update %d downloading' % (inner.label, k + 1)

    def arm(self, t):
        t.server.behaviours['/au/' + self.next] = h.Behaviour(chunk=16 * 1024, delay=0.05)
        self.inner.arm(t)

    def wait(self, t, updater, deadline):
        if not self.inner.wait(t, updater, deadline):
            return False
        while time.monotonic() < deadline and updater.running():
            if t.server.wait_event('request', '/au/' + self.next, since=t.mark[1]):
                return True
        return False


class Closed(Moment):
    """Another moment, where the player closes the window instead of the process being killed:
    the updater must take away whatever it had not yet placed before it ends."""

    def __init__(self, inner):
        self.inner = inner
        self.staging = getattr(inner, 'staging', False)
        self.label = 'window closed ' + inner.label

    def arm(self, t):
        self.inner.arm(t)

    def wait(self, t, updater, deadline):
        return self.inner.wait(t, updater, deadline)


class AtBox(Moment):
    before_consent = True

    def __init__(self, title):
        self.title = title
        self.label = 'while the box %r is open' % title

    def wait(self, t, updater, deadline):
        while time.monotonic() < deadline and updater.running():
            if t.x.visible([self.title]):
                return True
            time.sleep(0.1)
        return False


def ordinal(n):
    return '%d%s' % (n, 'st' if n == 1 else 'nd' if n == 2 else 'rd' if n == 3 else 'th')


def last_in(updates, index, folder):
    names = [n.rsplit('/', 1)[1] for n in updates.orders[index] if n.startswith(folder + '/')]
    return re.escape(names[-1])


def trials(u, republished, chunked):
    """(name, updates installed beforehand, moments of the successive killed runs, the update set
    published anew before the clean run or None)"""
    svpart = r'\..+\.svpart'
    g = 'graficos'
    return [
        ('count fetch', 0, [Hold('Num.txt')], None),
        ('consent box', 0, [AtBox(h.PENDING)], None),
        ('update 0 mid-piece', 0, [Hold(h.archive_name(0), at=1500)], None),
        ('update 1 resumed twice', 1, [Hold(h.archive_name(1), at=0.35),
                                       Hold(h.archive_name(1), at=0.7)], None),
        ('update 1 throttled', 1, [Throttled(h.archive_name(1), 0.15),
                                   Throttled(h.archive_name(1), 0.4)], None),
        ('update 1 one byte short', 1, [Hold(h.archive_name(1), at=len(u.archives[1]) - 1)],
         None),
        ('update 1 downloaded, signature held', 1, [Hold(h.archive_name(1) + '.minisig')], None),
        ('update 1 first temporary', 1,
         [OnFile(g, svpart, h.IN_CREATE, 1, 'created temporary', staging=True)], None),
        ('update 1 mid-extraction', 1,
         [OnFile(g, svpart, h.IN_CREATE, 25, 'created temporary', staging=True)], None),
        # Not a staging moment for the check: the last temporary is written, flushed and placed
        # with the others within milliseconds, sooner than a kill can be sure to land.
        ('update 1 last temporary', 1,
         [OnFile(g, r'\.' + last_in(u, 1, g) + r'\.svpart', h.IN_CREATE, 1,
                 'temporary of its last file')], None),
        ('update 1 first file placed', 1,
         [OnFile(g, r'g\d+\.bmp', h.IN_MOVED_TO, 1, 'placed file')], None),
        ('update 1 mid-placing', 1,
         [OnFile(g, r'g\d+\.bmp', h.IN_MOVED_TO, 60, 'placed file')], None),
        ('update 1 last file placed', 1,
         [OnFile(g, last_in(u, 1, g), h.IN_MOVED_TO, 1, 'placing of its last file')], None),
        ('update 1 window closed mid-extraction', 1,
         [Closed(OnFile(g, svpart, h.IN_CREATE, 25, 'created temporary', staging=True))], None),
        ('update 1 window closed mid-placing', 1,
         [Closed(OnFile(g, r'g\d+\.bmp', h.IN_MOVED_TO, 60, 'placed file'))], None),
        # One archive ahead: killed while update k installs and update k+1 downloads.
        ('update 1 mid-extraction, update 2 downloading', 1,
         [WhileNextDownloads(1, OnFile(g, svpart, h.IN_CREATE, 10, 'created temporary'))], None),
        ('update 1 counter temporary, update 2 downloading', 1,
         [WhileNextDownloads(1, OnFile('INIT', r'\.Actualizaciones\.dat\.tmp', h.IN_CREATE))],
         None),
        ('update 2 counter temporary', 2,
         [OnFile('INIT', r'\.Actualizaciones\.dat\.tmp', h.IN_CREATE)], None),
        ('update 2 counter renamed', 2,
         [OnFile('INIT', r'Actualizaciones\.dat', h.IN_MOVED_TO)], None),
        ('update 2 republished while interrupted', 2, [Hold(h.archive_name(2), at=0.5)],
         republished),
    ] + [
        # From the verification through the extraction to the counter, as the machine's speed
        # spreads them.
        ('update 3 %d ms after its signature' % (d * 1000), 3,
         [AfterSent(h.archive_name(3) + '.minisig', d)], None)
        for d in (0.0, 0.03, 0.05, 0.07, 0.09, 0.12)
    ] + [
        # A returning player's catch-up (every index published): spans by range, all staged,
        # placed at once, counted last.
        ('catch-up mid-fetch', 0, [Hold(h.archive_name(1), at=300 * 1024)], None),
        ('catch-up mid-fetch, twice', 0, [Hold(h.archive_name(1), at=200 * 1024),
                                          Hold(h.archive_name(3), at=100 * 1024)], None),
        ('catch-up mid-staging', 0,
         [OnFile(g, svpart, h.IN_CREATE, 25, 'created temporary', staging=True)], None),
        ('catch-up mid-placing', 0,
         [OnFile(g, r'[gh]\d+\.bmp', h.IN_MOVED_TO, 60, 'placed file')], None),
        ('catch-up counter temporary', 0,
         [OnFile('INIT', r'\.Actualizaciones\.dat\.tmp', h.IN_CREATE)], None),
        # Counted, its kept spans not yet removed: the next run, with nothing to install,
        # removes them.
        ('catch-up counter renamed', 0,
         [OnFile('INIT', r'Actualizaciones\.dat', h.IN_MOVED_TO)], None),
    ] + [
        # One update behind, its pack in place: the changed chunks fetched (one request per run
        # of adjacent ones), the pack assembled from them and from its copy in place, then every
        # file placed at once.
        ('chunks mid-fetch', 1,
         [Hold(h.archive_name(1), at=mid_fetch_offset(needed_pieces(chunked, 1), 1))], None),
        ('chunks mid-assembly', 1,
         [OnFile('datos', r'\.paquete\.pak\.svpart', h.IN_CREATE, 1, 'temporary of the pack',
                 staging=True)], None),
        # The 80 renames are often over before the watch is woken: the kill then lands with all
        # placed and nothing counted (the landing line tells which).
        ('chunks mid-placing', 1,
         [OnFile('sonidos', r's\d+\.wav', h.IN_MOVED_TO, 40, 'placed file')], None),
        # The pack, last in the archive, placed: the next run finds every chunk in place.
        ('chunks pack placed', 1,
         [OnFile('datos', r'paquete\.pak', h.IN_MOVED_TO, 1, 'placing of the pack')], None),
    ] + [
        ('whole run, four kills', 0, [
            Hold(h.archive_name(0), at=4000),
            OnFile(g, svpart, h.IN_CREATE, 10, 'created temporary'),
            OnFile('INIT', r'\.Actualizaciones\.dat\.tmp', h.IN_CREATE),
            AfterSent(h.archive_name(3) + '.minisig', 0.06),
        ], None),
    ]


# --- one trial ------------------------------------------------------------------------------------

class Trial:
    def __init__(self, x, server, exe, updates, root, start):
        self.x, self.server, self.updates = x, server, updates
        self.logfile = os.path.join(root, 'updater.log')
        self.folder = h.GameFolder(root, exe, updates.after[start], b'%d' % start,
                                   server.base(), updates.key.line)
        self.problems = []
        self.mark = server.mark()

    def served(self, name):
        return self.server.files['/au/' + name]

    def publish(self, updates):
        self.updates = updates
        updates.publish(self.server)

    def begin_run(self):
        self.server.behaviours.clear()
        self.mark = self.server.mark()
        self.parts = unfinished_downloads(self.folder.path)

    def killed_run(self, moment):
        """Runs the updater up to the moment and kills it there. Returns where the kill landed."""
        self.begin_run()
        start, _ = read_counter(self.folder)
        moment.arm(self)
        updater = h.Updater(self.x, self.folder, self.logfile)
        deadline = time.monotonic() + KILL_WAIT
        try:
            if not moment.before_consent:
                found = None
                while not found and updater.running() and time.monotonic() < deadline:
                    found = self.x.visible([h.PENDING])
                    time.sleep(0.05)
                if not found or not self.x.answer(*found):
                    self.problems.append('%s: no download prompt to answer' % moment.label)
                    return 'nowhere'
            if not moment.wait(self, updater, deadline):
                self.problems.append('%s: the moment never came (%s)' % (
                    moment.label, 'updater ended' if not updater.running() else 'timeout'))
                return 'nowhere'
        finally:
            closed = isinstance(moment, Closed)
            if closed and updater.running():
                # Finding the window and clicking take tens of milliseconds, longer than an
                # install of a few MB goes on writing: the updater is held still until the click
                # waits in its queue, so the close lands at the moment as a kill would.
                os.kill(updater.proc.pid, signal.SIGSTOP)
                try:
                    self.x.click_close_label()
                finally:
                    os.kill(updater.proc.pid, signal.SIGCONT)
                if updater.wait(10) is None:
                    self.problems.append('%s: still running 10 s after the close' % moment.label)
            if not updater.kill() and not self.problems and not closed:
                self.problems.append('%s: the updater had already ended (%s)' % (
                    moment.label, h.describe_exit(updater.proc.returncode)))
            self.server.release()
        self.problems += ['%s: sanitizer: %s' % (moment.label, line)
                          for line in updater.sanitizer_reports()[:5]]
        self.check_resume()
        if getattr(self.updates, 'indices', None):
            landing, problems = judge_caught_up(self.folder, self.updates, start)
        else:
            landing, problems = judge_killed(self.folder, self.updates)
        if getattr(moment, 'staging', False):
            problems += (nothing_final(self.folder, self.updates, start)
                         if getattr(self.updates, 'indices', None)
                         else nothing_placed(self.folder, self.updates, start))
        if isinstance(moment, Closed):
            problems += no_temporaries(self.folder)
        self.problems += ['after the kill %s: %s' % (moment.label, p) for p in problems]
        return landing

    def clean_run(self):
        self.begin_run()
        before = self.folder.counter()
        updater = h.Updater(self.x, self.folder, self.logfile)
        boxes, status, notes = updater.drive(RUN_LIMIT)
        self.problems += ['clean run: ' + n for n in notes]
        n = len(self.updates)
        wanted = [h.UP_TO_DATE] if before == b'%d' % n else [h.PENDING, h.CLIENT]
        if boxes != wanted:
            self.problems.append('clean run: boxes %s instead of %s' % (boxes, wanted))
        if status != 0:
            self.problems.append('clean run: ' + h.describe_exit(status))
        if wanted[-1] == h.CLIENT and not self.folder.client_started():
            self.problems.append('clean run: the client was not started')
        self.check_resume()
        self.problems += ['after the clean run: ' + p
                          for p in judge_final(self.folder, self.updates)]

    def check_resume(self):
        """An unfinished download with whole pieces and a validator must be resumed from its last
        whole piece, guarded by that validator; anything else must be fetched from the start."""
        first = {}
        for r in self.server.requests_since(self.mark):
            first.setdefault(r['path'], r)
        for i in range(len(self.updates)):
            r = first.get('/au/' + h.archive_name(i))
            if r is None:
                continue
            size, validator = self.parts.get(i, (0, b''))
            whole = size // 1024 * 1024
            if whole > 0 and validator:
                wanted = 'bytes=%d-' % whole
                if r['range'] != wanted or (r['if_range'] or '').encode() != validator:
                    self.problems.append('%s: requested with Range %r If-Range %r, not %r %r' % (
                        h.archive_name(i), r['range'], r['if_range'], wanted, validator))
            elif r['range'] is not None and r['range'].endswith('-'):
                self.problems.append('%s: a range %r without a whole piece to resume' % (
                    h.archive_name(i), r['range']))


FETCH_LINE = re.compile(rb'(\d+) bytes to fetch, (\d+) kept from before, (\d+) lent by the files '
                        rb'in place')


class ChunkTrial(Trial):
    """A trial of a chunked update, which also holds each run's fetch to what it needs: the
    first run the changed chunks and spans alone, a run after a kill only what the killed run
    had not received whole, and the server serving exactly what the run says it fetches."""

    def __init__(self, *args):
        super().__init__(*args)
        start, _ = read_counter(self.folder)
        self.pieces = needed_pieces(self.updates, start)
        self.need = sum(length for _, _, length in self.pieces)
        self.received = 0

    def log_size(self):
        try:
            return os.path.getsize(os.path.join(self.folder.path, 'soraveller.log'))
        except FileNotFoundError:
            return 0

    def fetch_line(self, since):
        with open(os.path.join(self.folder.path, 'soraveller.log'), 'rb') as f:
            f.seek(since)
            found = FETCH_LINE.findall(f.read())
        return tuple(int(n) for n in found[-1]) if found else None

    def killed_run(self, moment):
        since = self.log_size()
        where = super().killed_run(moment)
        line = self.fetch_line(since)
        if line is None or line[:2] != (self.need, 0):
            self.problems.append('%s: the first run says %r, not %d bytes to fetch, 0 kept' % (
                moment.label, line, self.need))
        # Pieces come in the order of their updates and offsets, each kept once it is whole.
        held = getattr(moment, 'offset', None)
        if held is None:
            self.received = self.need
        else:
            number = int(re.search(r'\d+', moment.name).group())
            self.received = sum(length for i, offset, length in self.pieces
                                if i < number or (i == number and offset + length <= held))
        # Where in the staging the kill landed: how many temporaries, and any not yet whole.
        staged = 0
        for rel in sorted(h.snapshot(self.folder.path)[0]):
            m = re.fullmatch(r'(.*/)?\.([^/]+)\.svpart', rel)
            if not m:
                continue
            staged += 1
            name = (m.group(1) or '') + m.group(2)
            size = os.path.getsize(os.path.join(self.folder.path, rel))
            if size < len(self.updates.after[len(self.updates)][name]):
                where += ', %s staged up to byte %d' % (name, size)
        return where + ', %d temporaries' % staged

    def clean_run(self):
        since = self.log_size()
        super().clean_run()
        line = self.fetch_line(since)
        wanted = self.need - self.received
        if line is None or line[0] != wanted:
            self.problems.append('the clean run says %r, not %d bytes to fetch' % (line, wanted))
        elif line[1] > self.received:
            self.problems.append('the clean run keeps %d bytes, more than the %d received' % (
                line[1], self.received))
        served = 0
        for r in self.server.requests_since(self.mark):
            if not re.fullmatch(r'/au/ACTUALIZACION\d+\.zip', r['path']):
                continue
            served += r['sent']
            if not re.fullmatch(r'bytes=\d+-\d+', r['range'] or ''):
                self.problems.append('the clean run asked for %s with range %r' % (
                    r['path'], r['range']))
        if served != wanted:
            self.problems.append('the clean run was served %d archive bytes, not %d' % (
                served, wanted))


def unfinished_downloads(folder):
    out = {}
    for name in os.listdir(folder):
        m = re.fullmatch(r'ACTUALIZACION(\d+)\.zip\.part', name)
        if not m:
            continue
        try:
            with open(os.path.join(folder, name + '.validator'), 'rb') as f:
                validator = f.read().strip()
        except FileNotFoundError:
            validator = b''
        out[int(m.group(1))] = (os.path.getsize(os.path.join(folder, name)), validator)
    return out


# --- judgements -----------------------------------------------------------------------------------

def known_versions(updates):
    known = {}
    for tree in [updates.shipped] + updates.payloads:
        for p, data in tree.items():
            known.setdefault(p, set()).add(h.digest(data))
    return known


def read_counter(folder):
    raw = folder.counter()
    if raw is None or not re.fullmatch(rb'\d+', raw):
        return None, raw
    return int(raw), raw


def torn_or_stray(files, known, updates):
    """Every file holds a published version of itself, or is one the updater leaves or keeps."""
    problems = []
    for rel, d in sorted(files.items()):
        if rel in h.OWN_FILES:
            continue
        if rel in known:
            if d not in known[rel]:
                problems.append('%s holds bytes of no published version (torn)' % rel)
        elif h.KEPT_ARCHIVE.fullmatch(rel):
            problems += judge_kept(rel, d, updates)
        elif not h.is_leftover(rel):
            problems.append('stray file %s' % rel)
    return problems


def judge_killed(folder, updates):
    """Problems of the folder as a kill left it, and a word on where the kill landed."""
    files, _ = h.snapshot(folder.path)
    problems = []
    count, raw = read_counter(folder)
    if count is None:
        return 'nowhere', ['the counter file holds %r' % raw]
    n = len(updates)
    known = known_versions(updates)
    problems += torn_or_stray(files, known, updates)
    if count > n:
        return 'nowhere', problems + ['the counter says %d of %d updates' % (count, n)]

    # Counted means every file of the first `count` updates is in place; only update `count`
    # itself may be part way in, over them.
    expected = updates.digests(count)
    partial = ({p: h.digest(b) for p, b in updates.payloads[count].items()} if count < n else {})
    wrong = [p for p, d in expected.items() if files.get(p) not in (d, partial.get(p))]
    wrong += [p for p in known if p in files and p not in expected and p not in partial]
    if wrong:
        problems.append('the counter says %d but %d files disagree (%s)' % (
            count, len(wrong), ', '.join(sorted(wrong)[:3])))
    return landing(folder.path, files, count, updates, expected, partial), problems


def judge_caught_up(folder, updates, start):
    """A catch-up is counted whole or not at all: the counter stands where it stood or at the
    last update; until it moves, any file may hold any published version (placing may have begun)
    but none may be torn, and nothing stands but the game's files and the updater's own."""
    files, _ = h.snapshot(folder.path)
    count, raw = read_counter(folder)
    if count not in (start, len(updates)):
        return 'nowhere', ['the counter holds %r, neither %d nor %d' % (raw, start, len(updates))]
    problems = torn_or_stray(files, known_versions(updates), updates)
    final = updates.digests(len(updates))
    placed = sum(1 for p, d in final.items() if files.get(p) == d)
    if count == len(updates) and placed != len(final):
        problems.append('counted, yet %d of %d files are not the last version' % (
            len(final) - placed, len(final)))
    spans = sum(1 for p in files if h.KEPT_SPAN.fullmatch(p))
    return 'counter %d, %d spans kept, %d of %d files final' % (
        count, spans, placed, len(final)), problems


def nothing_final(folder, updates, start):
    """While a catch-up stages, no file it changes may stand in its last version yet."""
    files, _ = h.snapshot(folder.path)
    count, _ = read_counter(folder)
    if count != start or any(p.startswith('INIT/') and h.HIDDEN_TEMPORARY.fullmatch(p)
                             for p in files):
        return []
    before = updates.digests(start)
    final = updates.digests(len(updates))
    changed = [p for p, d in final.items() if d != before.get(p)]
    placed = sorted(p for p in changed if files.get(p) == final[p])
    if not placed or len(placed) == len(changed):
        return []
    return ['the catch-up is being staged, yet %d of its files are in place (%s)' % (
        len(placed), ', '.join(placed[:3]))]


def nothing_placed(folder, updates, start):
    """While an archive's files are being written, none of them may stand in place yet.

    A kill is sent the instant the moment is seen, yet on a fast disk the last temporaries are
    written, flushed and placed within milliseconds: a kill that lands after the placing (the
    counter advanced or being rewritten, or every file of the update in place) did not land in
    the staging, and says nothing about it."""
    files, _ = h.snapshot(folder.path)
    count, _ = read_counter(folder)
    if count is None or count >= len(updates) or count != start:
        return []
    if any(p.startswith('INIT/') and h.HIDDEN_TEMPORARY.fullmatch(p) for p in files):
        return []
    before = updates.digests(count)
    changed = [p for p, data in updates.payloads[count].items() if h.digest(data) != before.get(p)]
    placed = sorted(p for p in changed if files.get(p) == h.digest(updates.payloads[count][p]))
    if len(placed) == len(changed):
        return []
    return ['update %d is being written, yet %d of its files are in place (%s)' % (
        count, len(placed), ', '.join(placed[:3]))] if placed else []


def no_temporaries(folder):
    """A window closed in the middle of an install takes its temporaries away."""
    files, _ = h.snapshot(folder.path)
    return ['left behind: %s' % p for p in sorted(files) if h.HIDDEN_TEMPORARY.fullmatch(p)]


def judge_kept(rel, d, updates):
    name = rel[:-len('.minisig')] if rel.endswith('.minisig') else rel
    i = int(re.search(r'\d+', name).group())
    if i >= len(updates):
        return ['%s: no such update' % rel]
    bytes_ = updates.signatures[i] if rel.endswith('.minisig') else updates.archives[i]
    if d != h.digest(bytes_):
        return ['%s stands under its own name but is not the published file' % rel]
    return []


def landing(path, files, count, updates, expected, partial):
    changed = [p for p, d in partial.items() if d != expected.get(p)]
    placed = sum(1 for p in changed if files.get(p) == partial[p])
    temps = [p for p in files if h.HIDDEN_TEMPORARY.fullmatch(p)]
    name = h.archive_name(count)
    where = 'counter %d' % count
    if changed and 0 < placed < len(changed):
        return where + ', update %d extracting (%d/%d files placed)' % (count, placed, len(changed))
    if any(p.startswith('INIT/') for p in temps):
        return where + ', counter temporary present'
    if changed and placed == len(changed):
        return where + ', update %d installed but not yet counted' % count
    if name in files:
        return where + ', update %d downloaded, not installed' % count
    if name + '.part' in files:
        size = os.path.getsize(os.path.join(path, name + '.part'))
        return where + ', update %d downloading (%d of %d bytes)' % (
            count, size, len(updates.archives[count]))
    return where + ', before any download'


def judge_final(folder, updates):
    files, folders = h.snapshot(folder.path)
    n = len(updates)
    problems = []
    if folder.counter() != b'%d' % n:
        problems.append('the counter file holds %r, not %r' % (folder.counter(), b'%d' % n))
    expected = updates.digests(n)
    for rel, d in sorted(files.items()):
        if rel in h.OWN_FILES:
            continue
        if rel in expected:
            if d != expected[rel]:
                problems.append('%s does not hold its last published version' % rel)
        elif h.KEPT_ARCHIVE.fullmatch(rel):
            problems += judge_kept(rel, d, updates)
        elif h.HELD_INDEX.fullmatch(rel):
            continue
        else:
            # After a complete run even a harmless temporary is litter that nothing will remove.
            problems.append('left behind: %s' % rel)
    problems += ['missing: %s' % p for p in sorted(set(expected) - set(files))]
    extra = folders - h.folders_of(expected) - {'INIT', h.HELD_INDICES}
    problems += ['extra folder: %s' % p for p in sorted(extra)]
    return problems


# --- main -----------------------------------------------------------------------------------------

def main():
    exe, status = h.updater_from_arguments(__doc__)
    if exe is None:
        return status
    keep = os.environ.get('SORAVELLER_KEEP_TMP') == '1'
    work = tempfile.mkdtemp(prefix='soraveller-crash-')
    started = time.monotonic()
    updates, republished = make_updates(work)
    publish_exe = os.path.join(os.path.dirname(exe), 'soraveller-publish')
    indexed = updates.with_indices(publish_exe, os.path.join(work, 'indexed'))
    chunked = make_chunked(work, updates.key, publish_exe)
    h.log('published: %s' % ', '.join('%s %d bytes' % (h.archive_name(i), len(a))
                                      for i, a in enumerate(updates.archives)))
    x = h.XServer(os.path.join(work, 'xvfb.log'))
    server = h.UpdateServer()
    failed, kills, landings = [], 0, []
    try:
        todo = trials(updates, republished, chunked)
        only = os.environ.get('SORAVELLER_ONLY')  # a regex, to run some trials while working
        if only:
            todo = [t for t in todo if re.search(only, t[0])]
        for number, (name, start, moments, then) in enumerate(todo):
            kind = Trial
            if name.startswith('chunks'):
                published, kind = chunked, ChunkTrial
            else:
                published = indexed if name.startswith('catch-up') else updates
            published.publish(server)
            trial = kind(x, server, exe, published, os.path.join(work, 't%02d' % number), start)
            for moment in moments:
                where = trial.killed_run(moment)
                kills += 1
                landings.append(where)
                h.log('  kill %-48s -> %s' % (moment.label, where))
            if then is not None:
                trial.publish(then)
            trial.clean_run()
            if trial.problems:
                failed.append(name)
                h.log('FAIL: %s' % name)
                for p in trial.problems:
                    h.log('    ' + p)
            else:
                h.log('PASS: %s' % name)
    finally:
        server.stop()
        x.stop()
    h.log('%d trials, %d kills, %d failed, %.0f s' % (len(todo), kills, len(failed),
                                                      time.monotonic() - started))
    kinds = {}
    for where in landings:
        kind = re.sub(r'\d+', 'N', where.split(', ', 1)[-1])
        kinds[kind] = kinds.get(kind, 0) + 1
    for kind, count in sorted(kinds.items()):
        h.log('  %2d kills landed: %s' % (count, kind))
    return h.finish(work, failed, keep)


if __name__ == '__main__':
    sys.exit(main())
