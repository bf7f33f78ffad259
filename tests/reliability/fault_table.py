#!/usr/bin/env python3
"""Fault table: the real updater against a loopback update server of ours that misbehaves on
purpose, and against folders and disks that refuse to be written. Every row: no crash, no hang
(each run ends within its limit), the boxes a player sees, the counter equal to the updates that
are installed, no torn game file, no leftover temporary, and nothing written outside the folder.

Two published updates: a small one, and one with a file that packs small but unpacks large, so
that a full disk can strike during the download or during the extraction.

usage: fault_table.py <soraveller executable>    exit 0 pass, 1 fail, 77 a tool is missing
environment: SORAVELLER_ONLY=<regex> runs only the rows it matches; SORAVELLER_KEEP_TMP=1 keeps
the rows' folders.
"""

import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

import harness as h

LIMIT = 40           # seconds for an ordinary run
STALL_LIMIT = 110    # a stalled archive fails after the updater's 60 s stall limit


class Row:
    def __init__(self, name, boxes, counter, tree=None, start=0, requests=None, serve=None,
                 folder=None, limit=LIMIT, base=None, key=True, then=None, local=None):
        self.name = name
        self.boxes = boxes          # titles in the order they must come
        self.counter = counter      # the counter file's bytes afterwards
        self.tree = tree            # k: exactly k updates installed; 'counted': consistent
        self.start = start          # updates installed and counted before; None: no INIT
        self.requests = requests    # the paths asked for, in order, when given
        self.serve = serve          # fn(server, updates) that sets the misbehaviour
        self.folder = folder        # fn(row context) -> cleanup fn, for folders and disks
        self.limit = limit
        self.base = base            # another UpdateServerBase
        self.key = key              # write the public key into updater.ini
        self.then = then or []      # later runs: (serve or None, boxes, counter, tree) each
        self.local = local          # the counter file's bytes beforehand, when not start's


def au(*names):
    return ['/au/' + n for n in names]


A0, A1 = h.archive_name(0), h.archive_name(1)
S0, S1 = A0 + '.minisig', A1 + '.minisig'
ALL = au('Num.txt', A0, S0, A1, S1)


def make_updates(workdir):
    rng = random.Random(7)
    shipped = {'version.txt': b'Torvessa 1.0.0\r\n', 'jugador.cfg': b'configuracion\n',
               'maps/mapa01.dat': b'mapa uno\n'}
    p0 = {'version.txt': b'Torvessa 1.0.1\r\n', 'maps/mapa01.dat': h.noise(rng, 9000),
          'leeme.txt': b'Bienvenido.\n'}
    # relleno.dat packs to a few kilobytes and unpacks to 1.5 MB.
    p1 = {'version.txt': b'Torvessa 1.0.2\r\n', 'maps/relleno.dat': b'relleno ' * 196608}
    p1.update({'graficos/g%d.bmp' % i: h.noise(rng, 100 * 1024) for i in range(4)})
    key = h.Key(os.path.join(workdir, 'key'))
    other = h.Key(os.path.join(workdir, 'otherkey'))
    updates = h.UpdateSet(os.path.join(workdir, 'published'), key, shipped, [p0, p1])

    forged = os.path.join(workdir, 'forged')
    os.makedirs(forged)
    extra = {}
    path = os.path.join(forged, A0)
    with open(path, 'wb') as f:
        f.write(updates.archives[0])
    extra['other key'] = other.sign(path)
    # An archive whose entry climbs out of the folder, properly signed: only the extraction's own
    # checks stand in its way. The stock zip tool will not store such a name.
    climbing = os.path.join(forged, 'climbing', A0)
    os.makedirs(os.path.dirname(climbing))
    with zipfile.ZipFile(climbing, 'w') as z:
        z.writestr('leeme.txt', b'dentro\n')
        z.writestr('../fuera.txt', b'fuera\n')
    with open(climbing, 'rb') as f:
        extra['climbing'] = f.read()
    extra['climbing sig'] = key.sign(climbing)
    replaced = updates.republished(0, {'version.txt': b'Torvessa 1.0.1b\r\n',
                                       'maps/mapa01.dat': h.noise(rng, 9500),
                                       'leeme.txt': b'Bienvenido otra vez.\n'})
    return updates, extra, replaced


def behave(name, **how):
    def serve(server, _updates):
        server.behaviours['/au/' + name] = h.Behaviour(**how)
    return serve


def num(text):
    return behave('Num.txt', body=text)


def immutable(relative):
    """The folder (relative to the game folder) made unwritable. Root writes through permission
    bits, so then the immutable attribute does it; returns the undo, or a reason to skip."""
    def apply(ctx):
        path = os.path.join(ctx.folder.path, relative)
        if os.geteuid() != 0:
            mode = os.stat(path).st_mode
            os.chmod(path, 0o555)
            return lambda: os.chmod(path, mode)
        if shutil.which('chattr') is None:
            return 'chattr is not installed and root ignores permission bits'
        done = subprocess.run(['chattr', '+i', path], capture_output=True, text=True)
        if done.returncode != 0:
            return 'chattr +i is not supported here: ' + done.stderr.strip()
        return lambda: subprocess.run(['chattr', '-i', path], check=True)
    return apply


def full_disk(room):
    """The game folder on a tmpfs with room bytes to spare; where mounting is not allowed, a
    limit of room bytes on every file the updater writes (RLIMIT_FSIZE, SIGXFSZ ignored)."""
    def apply(ctx):
        mount = os.path.join(ctx.root, 'disk')
        os.makedirs(mount)
        if os.geteuid() == 0 and subprocess.run(
                ['mount', '-t', 'tmpfs', '-o', 'size=64m,mode=755', 'tmpfs', mount],
                capture_output=True).returncode == 0:
            ctx.relocate(mount)
            used = os.statvfs(mount)
            used = (used.f_blocks - used.f_bfree) * used.f_frsize
            subprocess.run(['mount', '-o', 'remount,size=%d' % (used + room), mount], check=True)
            ctx.note = 'tmpfs with %d bytes free' % room
            return lambda: subprocess.run(['umount', '-l', mount], check=True)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (room, room))
        ctx.preexec = limit
        ctx.note = 'RLIMIT_FSIZE of %d bytes (tmpfs not mountable)' % room
        return lambda: None
    return apply


def rows(updates, extra, replaced):
    a0, a1 = updates.archives
    genuine = updates.signatures
    up, pending = [h.UP_TO_DATE], [h.PENDING, h.CLIENT]
    refused = [h.PENDING, h.WARNING, h.CLIENT]
    tampered = bytearray(a0)
    tampered[len(a0) // 2] ^= 0x40

    def republish0(other, if_range=True):
        def serve(server, _u):
            other.publish(server)
            server.behaviours['/au/' + A0] = h.Behaviour(if_range=if_range)
        serve.published = other
        return serve

    def mirrored(server, _u):
        server.files['/mirror/' + A0] = a0
        server.behaviours['/au/' + A0] = h.Behaviour(status=302,
                                                     headers=[('Location', '/mirror/' + A0)])

    def slot0(archive, signature):
        def serve(server, _u):
            server.files['/au/' + A0] = archive
            server.files['/au/' + S0] = signature
        return serve

    return [
        Row('connection refused', up, b'1', 1, start=1, requests=[],
            base='http://127.0.0.1:%d/au/' % h.closed_port()),
        Row('Num.txt an HTML page', up, b'0', 0, requests=au('Num.txt'),
            serve=num(b'<!DOCTYPE html><html><body>Portal cautivo</body></html>')),
        Row('Num.txt an HTML 404 page', up, b'0', 0, requests=au('Num.txt'),
            serve=behave('Num.txt', status=404)),
        Row('Num.txt empty', up, b'0', 0, requests=au('Num.txt'), serve=num(b'')),
        Row('Num.txt "abc"', up, b'0', 0, requests=au('Num.txt'), serve=num(b'abc')),
        Row('Num.txt negative', up, b'1', 1, start=1, requests=au('Num.txt'), serve=num(b'-3')),
        Row('Num.txt huge', pending, b'2', 2, requests=ALL + au(h.archive_name(2)),
            serve=num(b'99999999999999999999\r\n')),
        Row('Num.txt stalled', up, b'0', 0, requests=au('Num.txt'),
            serve=behave('Num.txt', hold_before=True), limit=70),
        Row('archive 404', pending, b'0', 0, requests=au('Num.txt', A0),
            serve=behave(A0, status=404)),
        Row('archive 500', pending, b'1', 1, requests=au('Num.txt', A0, S0, A1),
            serve=behave(A1, status=500)),
        Row('archive dropped mid-body', pending, b'0', 0, requests=au('Num.txt', A0),
            serve=behave(A0, drop_at=len(a0) // 2), then=[(None, pending, b'2', 2)]),
        Row('archive stalled', pending, b'0', 0, requests=au('Num.txt', A0),
            serve=behave(A0, hold_at=3000), limit=STALL_LIMIT),
        Row('archive shorter than its Content-Length', pending, b'0', 0,
            requests=au('Num.txt', A0), serve=behave(A0, length=len(a0) + 700),
            then=[(None, pending, b'2', 2)]),
        # The server republishes update 0 while a download of it is unfinished, but answers the
        # resume with a range of the new file whatever the validator says: the spliced archive
        # must fail its signature, and the run after must fetch the new one whole.
        Row('resume spliced from two versions of an archive', pending, b'0', 0,
            requests=au('Num.txt', A0), serve=behave(A0, drop_at=len(a0) // 2),
            then=[(republish0(replaced, if_range=False), refused, b'0', 0),
                  (republish0(replaced), pending, b'2', 2)]),
        Row('archive redirected to a mirror', pending, b'2', 2,
            requests=au('Num.txt', A0) + ['/mirror/' + A0] + au(S0, A1, S1), serve=mirrored),
        Row('archive in a redirect loop', pending, b'0', 0,
            serve=behave(A0, status=307, headers=[('Location', '/au/' + A0)])),
        Row('archive with an empty body', refused, b'0', 0, requests=au('Num.txt', A0, S0),
            serve=behave(A0, body=b'')),
        Row('Num.txt in a redirect loop', up, b'0', 0,
            serve=behave('Num.txt', status=302, headers=[('Location', '/au/Num.txt')])),
        Row('Num.txt of 1 MB of digits', up, b'0', 0, requests=au('Num.txt'),
            serve=num(b'1' * (1 << 20))),
        # No request list: the network library may ask again on its own when a body without a
        # length ends with the connection.
        Row('archive cut short with no Content-Length', refused, b'0', 0,
            serve=behave(A0, length='none', drop_at=len(a0) - 900)),
        Row('signature missing', refused, b'0', 0, requests=au('Num.txt', A0, S0),
            serve=behave(S0, status=404)),
        Row('signature garbled', refused, b'0', 0, requests=au('Num.txt', A0, S0),
            serve=behave(S0, body=random.Random(3).randbytes(300))),
        Row('signature of another key', refused, b'0', 0, requests=au('Num.txt', A0, S0),
            serve=behave(S0, body=extra['other key'])),
        Row('signature of another file (update 1 replayed in slot 0)', refused, b'0', 0,
            requests=au('Num.txt', A0, S0), serve=slot0(a1, genuine[1])),
        Row('archive altered after signing', refused, b'0', 0, requests=au('Num.txt', A0, S0),
            serve=behave(A0, body=bytes(tampered))),
        Row('no public key configured', refused, b'0', 0, requests=au('Num.txt', A0, S0),
            key=False),
        Row('signed archive with an entry climbing out', pending, b'0', 0,
            requests=au('Num.txt', A0, S0),
            serve=slot0(extra['climbing'], extra['climbing sig'])),
        Row('INIT missing', pending, b'2', 2, requests=ALL, start=None),
        # A counter that is not a number counts as none installed: everything is installed again.
        Row('counter file garbage', pending, b'2', 2, requests=ALL, start=1, local=b'\xff\xfeabc'),
        Row('counter file empty', pending, b'2', 2, requests=ALL, start=1, local=b''),
        Row('INIT read-only', pending, b'0', 'counted', requests=au('Num.txt', A0, S0),
            folder=immutable('INIT')),
        Row('application folder read-only', pending, b'0', 0, requests=au('Num.txt', A0),
            folder=immutable('.')),
        Row('full disk during the download', pending, b'1', 1, start=1,
            requests=au('Num.txt', A1), folder=full_disk(len(a1) // 2)),
        Row('full disk during the extraction', pending, b'1', 'counted', start=1,
            requests=au('Num.txt', A1, S1), folder=full_disk(len(a1) + 700 * 1024)),
    ]


class Context:
    def __init__(self, root, exe, updates, row, server):
        self.root, self.exe, self.updates, self.row = root, exe, updates, row
        self.preexec = None
        self.note = ''
        self.server = server
        os.makedirs(root)
        self.make_folder(None)

    def make_folder(self, parent):
        row, u = self.row, self.updates
        start = row.start or 0
        counter = b'%d' % start if row.local is None else row.local
        self.folder = h.GameFolder(self.root, self.exe, u.after[start],
                                   None if row.start is None else counter,
                                   row.base or self.server.base(),
                                   u.key.line if row.key else '', parent=parent)
        if row.start is None:
            shutil.rmtree(os.path.join(self.folder.path, 'INIT'))

    def relocate(self, parent):
        shutil.rmtree(self.folder.path)
        self.make_folder(parent)

    def outside(self):
        """Everything under the row's folder except the game folder and the client's mark."""
        files, folders = h.snapshot(self.root)
        game = os.path.relpath(self.folder.path, self.root)
        mark = os.path.relpath(self.folder.mark, self.root)
        keep = lambda p: p != game and not p.startswith(game + '/') and p != mark
        return ({p: d for p, d in files.items() if keep(p)}, {p for p in folders if keep(p)})


def judge(ctx, u, boxes, status, notes, wanted_boxes, counter, tree, requests, mark):
    problems = list(notes)
    if status is None or status < 0:
        problems.append('the updater ' + h.describe_exit(status))
    elif status != 0:
        problems.append('the updater ended with status %d' % status)
    if boxes != wanted_boxes:
        problems.append('boxes %s instead of %s' % (boxes, wanted_boxes))
    if wanted_boxes[-1] == h.CLIENT and boxes == wanted_boxes and not ctx.folder.client_started():
        problems.append('the client was not started')
    got = ctx.folder.counter()
    if got != counter:
        problems.append('the counter file holds %r instead of %r' % (got, counter))
    files, _ = h.snapshot(ctx.folder.path)
    count = int(counter)
    expected = u.digests(count)
    partial = ({p: h.digest(b) for p, b in u.payloads[count].items()}
               if tree == 'counted' and count < len(u) else {})
    known = set().union(*[set(t) for t in [u.shipped] + u.payloads])
    for rel, d in sorted(files.items()):
        if rel in h.OWN_FILES:
            continue
        if rel in expected or rel in partial:
            if d not in (expected.get(rel), partial.get(rel)):
                problems.append('%s does not hold what %d installed updates put there' % (
                    rel, count))
        elif rel in known:
            problems.append('%s belongs to an update that is not counted' % rel)
        elif not (h.KEPT_ARCHIVE.fullmatch(rel) or h.UNFINISHED_DOWNLOAD.fullmatch(rel)):
            # The updater ended by itself: even a hidden temporary should have gone.
            problems.append('left behind: %s' % rel)
    problems += ['missing: %s' % p for p in sorted(set(expected) - set(files))]
    if requests is not None:
        asked = [r['path'] for r in ctx.server.requests_since(mark)]
        # A signature is asked for while its archive downloads; when the archive then fails,
        # that request may or may not have reached the server.
        if (len(asked) == len(requests) + 1 and asked[:-1] == requests and
                asked[-1] == requests[-1] + '.minisig'):
            asked = asked[:-1]
        if asked != requests:
            problems.append('requests %s instead of %s' % (asked, requests))
    return problems


def run_row(x, server, exe, updates, row, root):
    server.behaviours.clear()
    updates.publish(server)
    if row.serve:
        row.serve(server, updates)
    ctx = Context(root, exe, updates, row, server)
    undo = row.folder(ctx) if row.folder else None
    if isinstance(undo, str):
        shutil.rmtree(root, ignore_errors=True)
        return None, undo
    problems = []
    try:
        outside_before = ctx.outside()
        mark = server.mark()
        started = time.monotonic()
        updater = h.Updater(x, ctx.folder, root + '.log', ctx.preexec)
        boxes, status, notes = updater.drive(row.limit)
        took = time.monotonic() - started
        server.release()
        problems += judge(ctx, updates, boxes, status, notes, row.boxes, row.counter, row.tree,
                          row.requests, mark)
        for number, then in enumerate(row.then, 2):
            problems += ['run %d: %s' % (number, p)
                         for p in later_run(x, server, updates, ctx, then)]
        if ctx.outside() != outside_before:
            problems.append('something was written outside the game folder')
    finally:
        server.release()
        if callable(undo):
            undo()
    detail = '%s, %.1f s' % (', '.join(boxes) or 'no box', took)
    if ctx.note:
        detail += ', ' + ctx.note
    return problems, detail


def later_run(x, server, updates, ctx, then):
    """A later run, on a healthy server unless serve says otherwise: an unfinished download is
    resumed from its last whole piece."""
    serve, wanted_boxes, counter, tree = then
    parts = {}
    for name in os.listdir(ctx.folder.path):
        if name.endswith('.zip.part'):
            parts[name[:-len('.part')]] = os.path.getsize(os.path.join(ctx.folder.path, name))
    server.behaviours.clear()
    updates.publish(server)
    if serve:
        serve(server, updates)
    mark = server.mark()
    updater = h.Updater(x, ctx.folder, ctx.root + '.log')
    boxes, status, notes = updater.drive(LIMIT)
    published = getattr(serve, 'published', updates)
    problems = judge(ctx, published, boxes, status, notes, wanted_boxes, counter, tree, None,
                     mark)
    first = {}
    for r in server.requests_since(mark):
        first.setdefault(r['path'], r)
    for name, size in parts.items():
        asked = first.get('/au/' + name, {}).get('range')
        if size >= 1024 and asked != 'bytes=%d-' % (size // 1024 * 1024):
            problems.append('%s (%d bytes kept) was asked for with Range %r' % (name, size, asked))
    return problems


def main():
    exe, status = h.updater_from_arguments(__doc__)
    if exe is None:
        return status
    work = tempfile.mkdtemp(prefix='soraveller-faults-')
    started = time.monotonic()
    updates, extra, replaced = make_updates(work)
    x = h.XServer(os.path.join(work, 'xvfb.log'))
    server = h.UpdateServer()
    failed, skipped, table = [], [], rows(updates, extra, replaced)
    only = os.environ.get('SORAVELLER_ONLY')  # a regex, to run some rows while working on them
    if only:
        table = [row for row in table if re.search(only, row.name)]
    try:
        for number, row in enumerate(table):
            problems, detail = run_row(x, server, exe, updates, row,
                                       os.path.join(work, 'r%02d' % number))
            if problems is None:
                skipped.append(row.name)
                h.log('SKIP: %s (%s)' % (row.name, detail))
            elif problems:
                failed.append(row.name)
                h.log('FAIL: %s (%s)' % (row.name, detail))
                for p in problems:
                    h.log('    ' + p)
            else:
                h.log('PASS: %s (%s)' % (row.name, detail))
    finally:
        server.stop()
        x.stop()
    h.log('%d rows: %d passed, %d failed, %d skipped, %.0f s' % (
        len(table), len(table) - len(failed) - len(skipped), len(failed), len(skipped),
        time.monotonic() - started))
    return h.finish(work, failed, os.environ.get('SORAVELLER_KEEP_TMP') == '1')


if __name__ == '__main__':
    sys.exit(main())
