#!/usr/bin/env python3
"""Fault table: the real updater against a loopback update server of ours that misbehaves on
purpose (bodies that stall, trickle, never end, run past what was signed or come compressed),
against folders and disks that refuse to be written, against links planted where the updater
keeps its own files, and against signed archives that carry links. Every row: no crash, no hang
(each run ends within its limit), the boxes a player sees, the counter equal to the updates that
are installed, no torn game file, no leftover temporary, no link in the game folder that the row
did not put there (so the counter is a real file in a real INIT), and nothing written outside
the folder.

Two published updates: a small one, and one with a file that packs small but unpacks large, so
that a full disk can strike during the download or during the extraction. A download keeps 64 MiB
of the disk free, so for the extraction row update 1 comes again with a file that unpacks past
that. The same archives are also published with their exact size in the signature, as the
publishing tool signs them, for the rows on bodies longer than what was signed.

usage: fault_table.py <soraveller executable>    exit 0 pass, 1 fail, 77 a tool is missing
environment: SORAVELLER_ONLY=<regex> runs only the rows it matches; SORAVELLER_KEEP_TMP=1 keeps
the rows' folders.
"""

import gzip
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

import harness as h

LIMIT = 40           # seconds for an ordinary run
STALL_LIMIT = 110    # a stalled archive fails after the updater's 60 s stall limit
MIB = 1 << 20
RESERVE = 64 * MIB   # what a download leaves free on the game's disk
SECRET = 'SECRETO-no-sale-del-disco'


class Row:
    def __init__(self, name, boxes, counter, tree=None, start=0, requests=None, serve=None,
                 folder=None, limit=LIMIT, base=None, key=True, then=None, local=None,
                 published='plain', ini='', keep=(), fails_at=None, no_part=False, checks=()):
        self.name = name
        self.boxes = boxes          # titles in the order they must come
        self.counter = counter      # the counter file's bytes afterwards (None: no file)
        self.tree = tree            # k: exactly k updates installed; 'counted': consistent
        self.start = start          # updates installed and counted before; None: no INIT
        self.requests = requests    # the paths asked for, in order, when given (a tuple of
                                    # such lists: any one of them)
        self.serve = serve          # fn(server, updates) that sets the misbehaviour
        # fn(row context) -> cleanup fn, a reason to skip, or None, for folders, disks and
        # files planted beforehand; or a list of them, applied in order
        self.folder = folder
        self.limit = limit
        self.base = base            # another UpdateServerBase
        self.key = key              # write the public key into updater.ini
        self.then = then or []      # later runs: (serve or None, boxes, counter, tree) each
        self.local = local          # the counter file's bytes beforehand, when not start's
        self.published = published  # which update set the server holds
        self.ini = ini              # more lines for updater.ini
        self.keep = set(keep)       # planted paths in the game folder that must stay as they are
        self.fails_at = fails_at    # 'download' or 'install': where the first missing update fails
        self.no_part = no_part      # no unfinished download may be left
        self.checks = checks        # fn(ctx, requests of the first run) -> problems, each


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
    extra['climbing'] = packed(forged, 'climbing', key, [('leeme.txt', b'dentro\n'),
                                                          ('../fuera.txt', b'fuera\n')])
    # Links, properly signed, each of which a check of the target's text alone lets through,
    # though it leads out of the folder or onto the updater's own files. A file entry beside
    # them shows whether anything of the archive was installed.
    inside = ('leeme.txt', b'con enlaces\n')
    extra['chained links'] = packed(forged, 'chained', key, [
        inside, ('up', ('link', '.')), ('esc', ('link', 'up/../outside.txt'))])
    extra['link through the folder link'] = packed(forged, 'through', key, [
        inside, ('n', ('link', 'saves/f'))])
    extra['link through a deeper link'] = packed(forged, 'deeper', key, [
        inside, ('d/e/l', ('link', '../..')), ('y', ('link', 'd/e/l/../x'))])
    extra['links named as downloads'] = packed(forged, 'downloads', key, [
        inside, (A1 + '.part', ('link', 'jugador.cfg')),
        (h.archive_name(2) + '.part', ('link', 'jugador.cfg'))])
    extra['link named INIT'] = packed(forged, 'init', key, [inside, ('INIT', ('link', 'maps'))])
    extra['hard link'] = packed(forged, 'hard', key, [inside, ('h', ('hard', 'jugador.cfg'))])
    # Whole or not at all: a large entry, then one whose bytes no longer match their checksum.
    big = ('graficos/grande.bmp', h.noise(rng, 3 * MIB))
    extra['damaged last entry'] = packed(forged, 'damaged', key, [
        ('leeme.txt', b'nuevo\n'), big, ('version.txt', b'Torvessa 9\r\n')], damage_last=True)
    # The updater's own places, in an archive that is otherwise fine (or fails after them).
    extra['counter'] = packed(forged, 'counter', key, [
        ('leeme.txt', b'nuevo\n'), ('init/ACTUALIZACIONES.DAT', b'7'),
        ('version.txt', b'Torvessa 9\r\n')], damage_last=True)
    extra['temporary name'] = packed(forged, 'temporary', key, [
        ('leeme.txt', b'nuevo\n'), ('.leeme.txt.svpart', b'choca\n')])

    replaced = updates.republished(0, {'version.txt': b'Torvessa 1.0.1b\r\n',
                                       'maps/mapa01.dat': h.noise(rng, 9500),
                                       'leeme.txt': b'Bienvenido otra vez.\n'})
    # Room for the download and the space the updater keeps free, but not for the extraction:
    # update 1 again, with a file that packs to a few kilobytes and unpacks past all of that.
    big = dict(p1)
    big['maps/relleno.dat'] = b'relleno ' * ((RESERVE + 8 * MIB) // 8)
    filler = updates.republished(1, big)
    # Update 1 unpacks large from a small archive and fits the disk alone; update 2's archive
    # would fit too, but not while update 1 installs, nor beside its files and the floor.
    heavy = dict(p0)
    heavy['maps/relleno.dat'] = big['maps/relleno.dat']
    crowded = dict(p1)
    crowded['graficos/ruido.bin'] = h.noise(rng, RESERVE + 6 * MIB)
    roomy = updates.republished(0, heavy).republished(1, crowded)
    sets = {'plain': updates, 'sized': updates.with_signed_sizes(), 'replaced': replaced,
            'filler': filler, 'roomy': roomy}
    return sets, extra


def packed(folder, name, key, entries, damage_last=False):
    """A ZIP written here rather than by the stock tool, which stores neither names that climb
    nor links it was not given on disk: entries are (name, bytes), (name, ('link', target)) for
    a symbolic link, (name, ('hard', target)) for a hard link as PKWARE's Unix field records
    it; damage_last flips a byte of the last entry's stored data, so that only its checksum
    tells. Signed by key; returns (archive bytes, signature bytes)."""
    path = os.path.join(folder, name, A0)
    os.makedirs(os.path.dirname(path))
    with zipfile.ZipFile(path, 'w') as z:
        for entry_name, data in entries:
            info = zipfile.ZipInfo(entry_name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 3  # Unix, so that the mode in the attributes counts
            info.external_attr = 0o100644 << 16
            if isinstance(data, tuple):
                kind, target = data
                target = target.encode()
                if kind == 'link':
                    info.external_attr = 0o120777 << 16
                    data = target
                else:
                    # access and modification times, owner and group, then the linked name
                    info.extra = struct.pack('<HHIIHH', 0x000d, 12 + len(target), 0, 0, 0, 0)
                    info.extra += target
                    data = b''
            z.writestr(info, data)
    if damage_last:
        with zipfile.ZipFile(path) as z:
            last = z.infolist()[-1]
        with open(path, 'r+b') as f:
            f.seek(last.header_offset + 26)
            name_size, extra_size = struct.unpack('<HH', f.read(4))
            at = last.header_offset + 30 + name_size + extra_size + last.compress_size - 1
            f.seek(at)
            byte = f.read(1)[0]
            f.seek(at)
            f.write(bytes([byte ^ 0x20]))
    with open(path, 'rb') as f:
        archive = f.read()
    return archive, key.sign(path)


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
        return chattr_immutable(path, 'chattr is not installed and root ignores permission bits')
    return apply


def pinned(choose):
    """A game file marked immutable, so that nothing can replace it (chattr +i; root and a file
    system that keeps the attribute); choose(row context) names it. Returns the undo, or a
    reason to skip."""
    def apply(ctx):
        return chattr_immutable(os.path.join(ctx.folder.path, choose(ctx)), 'chattr is not installed')
    return apply


def chattr_immutable(path, without_chattr):
    """chattr +i on path; returns the undo, or a reason to skip."""
    if shutil.which('chattr') is None:
        return without_chattr
    done = subprocess.run(['chattr', '+i', path], capture_output=True, text=True)
    if done.returncode != 0:
        return 'chattr +i is not supported here: ' + done.stderr.strip()
    return lambda: subprocess.run(['chattr', '-i', path], check=True)


def last_replaced(index):
    """Of the files update index replaces, the one its archive holds last: every other one would
    be placed before it by an install that places files as it goes."""
    def choose(ctx):
        u = ctx.updates
        return [n for n in u.orders[index] if n in u.after[index]][-1]
    return choose


def full_disk(room, fallback=None):
    """The game folder on a tmpfs with room bytes to spare; where mounting is not allowed, a
    limit of fallback bytes (room unless given) on every file the updater writes (RLIMIT_FSIZE,
    SIGXFSZ ignored)."""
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
            ctx.mount = mount
            ctx.note = 'tmpfs with %.1f MiB free' % (room / MIB)
            return lambda: subprocess.run(['umount', '-l', mount], check=True)

        size = room if fallback is None else fallback
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        ctx.preexec = limit
        ctx.note = 'RLIMIT_FSIZE of %d bytes (tmpfs not mountable)' % size
        return lambda: None
    return apply


def free_space(path):
    info = os.statvfs(path)
    return info.f_bavail * info.f_frsize


def space_back(ctx, _requests):
    """On the row's own disk, the free space after the run is what it was before it, but for the
    updater's own log."""
    if ctx.mount is None:
        return []
    log = os.path.join(ctx.folder.path, 'soraveller.log')
    kept = os.stat(log).st_blocks * 512 if os.path.exists(log) else 0
    lost = ctx.free_before - free_space(ctx.mount) - kept
    return ['%d bytes of the disk stay taken after the run' % lost] if lost > 0 else []


def floor_kept(ctx, _requests):
    """On the row's own disk, the updater left the free space its downloads keep."""
    if ctx.mount is None:
        return []
    free = free_space(ctx.mount)
    return [] if free >= RESERVE else ['only %d bytes of the disk stay free' % free]


def install_room(payload):
    """The room an install of payload takes beside the files it replaces: its files by whole
    blocks, and a block for each folder."""
    blocks = sum(-(-len(data) // 4096) for data in payload.values())
    return (blocks + len({os.path.dirname(n) for n in payload})) * 4096


def body_taken(name, at_least):
    """The updater took the body up to its bound before it stopped, not before."""
    def check(ctx, requests):
        sent = max([r['sent'] for r in requests if r['path'] == '/au/' + name] or [0])
        return ([] if sent >= at_least else
                ['%s: only %d bytes went out before the updater stopped it' % (name, sent)])
    return check


def asked_plainly(ctx, requests):
    """No archive was asked for from the middle: what was planted was not taken for a download
    to resume."""
    return ['%s asked for with Range %r If-Range %r' % (r['path'], r['range'], r['if_range'])
            for r in requests if r['range'] is not None or r['if_range'] is not None]


def no_span_asked(ctx, requests):
    """No part of an archive was asked for: the room was found short first."""
    if ctx.preexec is not None:  # under the file size limit the room looks ample
        return []
    return ['%s asked for (%s)' % (r['path'], r['range']) for r in requests
            if r['path'].endswith('.zip')]


def no_span_asked_closed(ctx, requests):
    """No span of an archive was asked for: a catch-up found short of room fetched nothing before
    the whole archives came instead."""
    if ctx.preexec is not None:  # under the file size limit the room looks ample
        return []
    return ['%s asked for (%s)' % (r['path'], r['range']) for r in requests
            if r['path'].endswith('.zip') and re.fullmatch(r'bytes=\d+-\d+', r['range'] or '')]


def both_bases(server):
    """The row's server twice: /au/ first, then a mirror of it under /mirror/."""
    return server.base() + ' ' + server.base().replace('/au/', '/mirror/')


def silent_first_base(server, updates):
    """The mirror serves every file; the first base takes range requests and never answers."""
    updates.publish(server, prefix='/mirror/')
    for i in range(len(updates)):
        server.behaviours['/au/' + h.archive_name(i)] = h.Behaviour(hold_before=True)


def silent_base_asked_once(ctx, requests):
    """The base that gave way is asked last for the rest of the run: one range request to it."""
    silent = [r for r in requests if r['path'].startswith('/au/') and r['path'].endswith('.zip')]
    return [] if len(silent) == 1 else ['the silent base was asked %d times: %s' % (
        len(silent), [r['path'] for r in silent])]


def first_asked_plainly(ctx, requests):
    """The first request for update 0 starts from its first byte."""
    first = [r for r in requests if r['path'] == '/au/' + A0][:1]
    return asked_plainly(ctx, first)


def secret_kept(ctx, requests):
    """The content of a file outside, reached through a planted link, left in no request."""
    return ['the secret left in the header %s of %s' % (name, r['path'])
            for r in requests for name, value in r['headers'] if SECRET in value]


def identity_asked(ctx, requests):
    """Archives and signatures are asked for as they are, not compressed."""
    return ['%s asked with Accept-Encoding %r' % (r['path'], dict(r['headers']).get(
                'Accept-Encoding')) for r in requests if r['path'] != '/au/Num.txt' and
            dict(r['headers']).get('Accept-Encoding', '').strip().lower() != 'identity']


def outside(name, data):
    """A file beside the game folder (in the row's own folder), where a link may try to lead."""
    def apply(ctx):
        path = os.path.join(ctx.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
    return apply


def planted(name, target=None, data=None, hard=False, literal=False):
    """Before the run, at name in the game folder: a symbolic link to target (a path in the
    row's folder, so outside the game folder; literal: the target as given), a hard link to it,
    or a plain file of data."""
    def apply(ctx):
        path = os.path.join(ctx.folder.path, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        if data is not None:
            with open(path, 'wb') as f:
                f.write(data)
        elif hard:
            os.link(os.path.join(ctx.root, target), path)
        else:
            os.symlink(target if literal else os.path.join(ctx.root, target), path)
    return apply


def gzipped(data):
    return gzip.compress(data, mtime=0)


def rows(sets, extra):
    updates = sets['plain']
    a0, a1 = updates.archives
    genuine = updates.signatures
    up, pending = [h.UP_TO_DATE], [h.PENDING, h.CLIENT]
    refused = [h.PENDING, h.WARNING, h.CLIENT]
    tampered = bytearray(a0)
    tampered[len(a0) // 2] ^= 0x40
    junk = random.Random(5).randbytes(8192)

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

    def linked(which, start=0, counter=b'0', folder=(), keep=()):
        """A signed archive with links in slot 0: refused whole at its installation."""
        return Row('signed archive with ' + which, pending, counter, 0, start=start,
                   requests=au('Num.txt', A0, S0), serve=slot0(*extra[which]),
                   folder=[outside('outside.txt', b'fuera\n'), outside('x', b'equis\n'),
                           outside('elsewhere/f', b'partida guardada\n')] + list(folder),
                   keep=keep, fails_at='install')

    # A .part of update 0 left by an earlier run, longer than update 0, under the validator our
    # server gives update 0 (or gives the longer file a hostile server holds).
    longer0 = a0 + junk
    stale_part = [planted(A0 + '.part', data=longer0),
                  planted(A0 + '.part.validator', data=h.etag(a0).encode())]
    hostile_part = [planted(A0 + '.part', data=longer0[:len(a0) + 4096]),
                    planted(A0 + '.part.validator', data=h.etag(longer0).encode())]
    most = 'MaxArchiveSize=%d\n' % max(len(a0), len(a1))
    least = 'MaxArchiveSize=%d\n' % (min(len(a0), len(a1)) // 2)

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
        # A byte every few seconds never trips the stall limit; the least speed (1 KiB/s on
        # average over any 60 s) ends it.
        Row('archive trickling below the least speed', pending, b'0', 0,
            requests=au('Num.txt', A0, S0), serve=behave(A0, chunk=1, delay=3.0),
            limit=STALL_LIMIT, fails_at='download'),
        Row('archive shorter than its Content-Length', pending, b'0', 0,
            requests=au('Num.txt', A0), serve=behave(A0, length=len(a0) + 700),
            then=[(None, pending, b'2', 2)]),
        # The server republishes update 0 while a download of it is unfinished, but answers the
        # resume with a range of the new file whatever the validator says: the spliced archive
        # must fail its signature, and the run after must fetch the new one whole.
        Row('resume spliced from two versions of an archive', pending, b'0', 0,
            requests=au('Num.txt', A0), serve=behave(A0, drop_at=len(a0) // 2),
            then=[(republish0(sets['replaced'], if_range=False), refused, b'0', 0),
                  (republish0(sets['replaced']), pending, b'2', 2)]),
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
            requests=au('Num.txt', A0, S0), serve=slot0(*extra['climbing'])),
        Row('INIT missing', pending, b'2', 2, requests=ALL, start=None),
        # A counter that is not a number counts as none installed: everything is installed again.
        Row('counter file garbage', pending, b'2', 2, requests=ALL, start=1, local=b'\xff\xfeabc'),
        Row('counter file empty', pending, b'2', 2, requests=ALL, start=1, local=b''),
        Row('INIT read-only', pending, b'0', 'counted', requests=au('Num.txt', A0, S0),
            folder=immutable('INIT')),
        Row('application folder read-only', pending, b'0', 0, requests=au('Num.txt', A0),
            folder=immutable('.')),
        # Less room than a download must leave free: refused before it fills the disk (under
        # the file size limit instead, a write fails part way).
        Row('full disk during the download', pending, b'1', 1, start=1,
            requests=au('Num.txt', A1), folder=full_disk(len(a1) // 2), no_part=True,
            fails_at='download', checks=[space_back]),
        # The room the new files need beside the old ones is known before the first is written.
        Row('full disk during the extraction', pending, b'1', 1, start=1,
            requests=au('Num.txt', A1, S1), published='filler', fails_at='install',
            folder=full_disk(RESERVE + len(sets['filler'].archives[1]) + MIB)),
        # An install keeps the floor downloads keep: update 1 would fit with half of it to spare,
        # and is refused before it writes, so the counter's rewrite never meets a full disk.
        # (Under the file size limit instead, its large file cannot be written.)
        Row('install that would leave less than the floor', pending, b'1', 1, start=1,
            requests=au('Num.txt', A1, S1), published='filler', fails_at='install',
            checks=[floor_kept],
            folder=full_disk(len(sets['filler'].archives[1]) +
                             install_room(sets['filler'].payloads[1]) + RESERVE // 2,
                             fallback=RESERVE)),
        # A returning player's catch-up measures its room (the spans, then the files staged
        # beside the old ones, and the floor) before it asks for the first span: short of it,
        # no span is fetched and the updates come whole, one by one, each held to its own room:
        # here the first does not fit either, and is refused before it writes. (Under the file
        # size limit instead, a span cannot be written and the fetch fails.)
        Row('catch-up short of room for its spans and files', pending, b'0', 0,
            published='indexed', checks=[floor_kept, no_span_asked_closed],
            folder=full_disk(RESERVE + 4 * MIB, fallback=MIB)),
        # Two updates that each add a large file: the catch-up needs both files' spans and both
        # staged at once, one by one needs one archive and its files at a time. On a disk between
        # the two, the updates install whole, one by one.
        Row('catch-up short of room where whole archives fit', pending, b'2', 2,
            published='separate', checks=[floor_kept, no_span_asked_closed],
            folder=full_disk(RESERVE + 21 * MIB // 2)),
        # The least speed holds for a catch-up's range requests as for whole archives.
        Row('catch-up span trickling below the least speed', pending, b'0', 0,
            published='indexed', serve=behave(A1, chunk=1, delay=3.0), limit=STALL_LIMIT,
            fails_at='download'),
        # A first base that takes range requests and never answers gives way to the mirror
        # within the give-way wait, and is asked last for the rest of the run.
        Row('catch-up first base silent for ranges', pending, b'2', 2, published='indexed',
            base=both_bases, serve=silent_first_base, checks=[silent_base_asked_once]),
        # Update 1 fits the disk alone; update 2, downloading ahead while it installs, must wait
        # or give way, whether it is a genuine archive or a body without end: update 1 is
        # installed, the disk keeps its floor, and the next run goes on from update 2.
        Row('download ahead on a disk the install needs', pending, b'1', 1,
            published='roomy', fails_at='download', no_part=True, checks=[floor_kept],
            folder=full_disk(RESERVE + len(sets['roomy'].archives[0]) +
                             install_room(sets['roomy'].payloads[0]) + 2 * MIB),
            then=[(None, pending, b'1', 1)]),
        Row('endless body ahead on a disk the install needs', pending, b'1', 1,
            published='roomy', fails_at='download', no_part=True, checks=[floor_kept],
            serve=behave(A1, endless=True),
            folder=full_disk(RESERVE + len(sets['roomy'].archives[0]) +
                             install_room(sets['roomy'].payloads[0]) + 2 * MIB),
            then=[(None, pending, b'1', 1)]),
        # What such a download left (here most of update 2, to be resumed) goes before update 1
        # is refused the room: the player is not stuck on update 1 for the sake of update 2.
        Row('later download left where the install needs the room', pending, b'1', 1,
            published='roomy', fails_at='download', no_part=True, checks=[floor_kept],
            folder=[full_disk(RESERVE + len(sets['roomy'].archives[0]) +
                              install_room(sets['roomy'].payloads[0]) + 2 * MIB),
                    planted(A1 + '.part', data=sets['roomy'].archives[1][:-4096]),
                    planted(A1 + '.part.validator',
                            data=h.etag(sets['roomy'].archives[1]).encode())],
            then=[(None, pending, b'1', 1)]),
        # Whole or not at all: nothing of an archive is placed before all of it is written.
        Row('game file that cannot be replaced', pending, b'0', 0,
            requests=au('Num.txt', A0, S0), fails_at='install', folder=pinned(last_replaced(0))),

        # Bodies without end, or longer than they may be: each download fails at its bound and
        # leaves nothing behind, whoever on the way sends them.
        Row('archive body without end on a small disk', pending, b'1', 1, start=1,
            requests=au('Num.txt', A1), serve=behave(A1, endless=True),
            folder=full_disk(RESERVE + 8 * MIB, fallback=8 * MIB), no_part=True,
            fails_at='download', checks=[space_back, body_taken(A1, 6 * MIB)]),
        Row('archive body without end, MaxArchiveSize set', pending, b'1', 1, start=1,
            requests=au('Num.txt', A1), serve=behave(A1, endless=True), ini=most,
            no_part=True, fails_at='download'),
        Row('archive body without end past its signed size', pending, b'0', 0, published='sized',
            requests=au('Num.txt', A0, S0), serve=behave(A0, endless=True), no_part=True,
            fails_at='download'),
        # The server promises more than was signed, sends less than was signed and waits: only
        # the promise can fail it before the stall limit.
        Row('archive promised longer than its signed size', pending, b'0', 0, published='sized',
            requests=au('Num.txt', A0, S0),
            serve=behave(A0, body=longer0, hold_at=len(a0) // 2), no_part=True,
            fails_at='download'),
        Row('unfinished download longer than its signed size', pending, b'2', 2,
            published='sized', folder=stale_part, no_part=True,
            requests=(ALL, au('Num.txt', A0) + ALL[1:])),
        # A hostile server holds a longer file under the .part's validator and resumes it: the
        # resume fails once the signed size is known, and the next run starts afresh.
        Row('unfinished download resumed past its signed size', pending, b'0', 0,
            published='sized', folder=hostile_part, no_part=True, fails_at='download',
            requests=au('Num.txt', A0, S0),
            serve=behave(A0, body=longer0, hold_at=len(longer0) - 100),
            then=[(None, pending, b'2', 2)]),
        Row('unfinished download longer than MaxArchiveSize', pending, b'2', 2, ini=most,
            folder=[planted(A0 + '.part', data=a1 + junk),
                    planted(A0 + '.part.validator', data=h.etag(a0).encode())],
            no_part=True, requests=ALL, checks=[first_asked_plainly]),
        # MaxArchiveSize is for signatures without a size: a signed size beyond it is honoured,
        # the body waiting for the signature rather than failing at the configured bound.
        Row('signed archives larger than MaxArchiveSize', pending, b'2', 2, published='sized',
            ini=least, requests=ALL, no_part=True),
        Row('signed archives larger than MaxArchiveSize, without Content-Length', pending, b'2',
            2, published='sized', ini=least, no_part=True,
            serve=lambda server, _u: [behave(n, length='none')(server, _u) for n in (A0, A1)]),
        Row('archive compressed in transit', pending, b'0', 0, requests=au('Num.txt', A0),
            serve=behave(A0, body=gzipped(a0), headers=[('Content-Encoding', 'gzip')]),
            no_part=True, fails_at='download', checks=[identity_asked]),
        Row('signature compressed in transit', refused, b'0', 0, requests=au('Num.txt', A0, S0),
            serve=behave(S0, body=gzipped(genuine[0]), headers=[('Content-Encoding', 'gzip')]),
            fails_at='install', checks=[identity_asked]),

        # The updater's own files planted as links to files outside: removed, never followed.
        Row('own downloads planted as links', pending, b'2', 2, requests=ALL, no_part=True,
            folder=[outside('outside/victim0', a0[:5000]),
                    outside('outside/secret', b'"%s"' % SECRET.encode()),
                    outside('outside/old0', b'archivo viejo\n'),
                    outside('outside/victim1', a1[:5000]),
                    planted(A0 + '.part', 'outside/victim0'),
                    planted(A0 + '.part.validator', 'outside/secret'),
                    planted(A0, 'outside/old0'),
                    planted(S0, 'outside/missing.minisig'),
                    # a second name of a file outside, under a validator that would resume it
                    planted(A1 + '.part', 'outside/victim1', hard=True),
                    planted(A1 + '.part.validator', data=h.etag(a1).encode())],
            checks=[asked_plainly, secret_kept]),
        # A second name of a file outside is no less a link when the updater only reads it: the
        # validator's content goes to the server.
        Row('own download validator planted as a hard link', pending, b'2', 2, requests=ALL,
            no_part=True,
            folder=[outside('outside/secret', b'"%s"' % SECRET.encode()),
                    planted(A0 + '.part', data=a0[:5000]),
                    planted(A0 + '.part.validator', 'outside/secret', hard=True)],
            checks=[asked_plainly, secret_kept]),
        Row('counter temporary planted as a link', pending, b'2', 2, start=1,
            requests=au('Num.txt', A1, S1),
            folder=[outside('outside/victim', b'no tocar\n'),
                    planted('INIT/.Actualizaciones.dat.tmp', 'outside/victim')]),
        # Followed, the link would say one update is installed; not followed, there is no count.
        Row('counter planted as a link', pending, b'2', 2, requests=ALL,
            folder=[outside('outside/counter', b'1'), planted(h.COUNTER, 'outside/counter')]),
        Row('INIT planted as a link', pending, b'2', 2, requests=ALL,
            folder=[outside('outside/INIT/Actualizaciones.dat', b'2\r\n'),
                    planted('INIT', 'outside/INIT')]),

        # Signed archives with links: refused whole, whatever the links point at.
        linked('chained links'),
        linked('link through the folder link', keep={'saves'},
               folder=[planted('saves', '../elsewhere', literal=True)]),
        linked('link through a deeper link'),
        linked('links named as downloads'),
        linked('link named INIT', start=None, counter=None),
        linked('hard link'),

        # Signed archives that fail part way, or that name the updater's own places: nothing of
        # them is installed, and the counter keeps its count.
        Row('signed archive with a damaged last entry', pending, b'0', 0,
            requests=au('Num.txt', A0, S0), serve=slot0(*extra['damaged last entry']),
            fails_at='install'),
        Row('signed archive writing the counter', pending, b'0', 0,
            requests=au('Num.txt', A0, S0), serve=slot0(*extra['counter']), fails_at='install'),
        Row('signed archive with a file named like an extraction temporary', pending, b'0', 0,
            requests=au('Num.txt', A0, S0), serve=slot0(*extra['temporary name']),
            fails_at='install'),
    ]


class Context:
    def __init__(self, root, exe, updates, row, server):
        self.root, self.exe, self.updates, self.row = root, exe, updates, row
        self.preexec = None
        self.note = ''
        self.server = server
        self.mount = None       # the row's own small disk, when it has one
        self.free_before = None
        os.makedirs(root)
        self.make_folder(None)

    def make_folder(self, parent):
        row, u = self.row, self.updates
        start = row.start or 0
        counter = b'%d' % start if row.local is None else row.local
        self.folder = h.GameFolder(self.root, self.exe, u.after[start],
                                   None if row.start is None else counter,
                                   row.base(self.server) if callable(row.base)
                                   else row.base or self.server.base(),
                                   u.key.line if row.key else '', parent=parent)
        if row.start is None:
            shutil.rmtree(os.path.join(self.folder.path, 'INIT'))
        if row.ini:
            with open(os.path.join(self.folder.path, 'updater.ini'), 'a') as f:
                f.write(row.ini)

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

    def kept(self):
        files, _ = h.snapshot(self.folder.path)
        return {p: files.get(p) for p in self.row.keep}


def judge(ctx, u, boxes, status, notes, wanted_boxes, counter, tree, requests, mark,
          fails_at=None, no_part=False):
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
    count = 0 if counter is None else int(counter)
    expected = u.digests(count)
    partial = ({p: h.digest(b) for p, b in u.payloads[count].items()}
               if tree == 'counted' and count < len(u) else {})
    known = set().union(*[set(t) for t in [u.shipped] + u.payloads])
    for rel, d in sorted(files.items()):
        if rel in ctx.row.keep:
            continue
        if d.startswith('link:'):
            # Nothing the updater leaves or makes, its own files included, may lead elsewhere.
            problems.append('a link at %s (to %s)' % (rel, d[len('link:'):]))
            continue
        if rel in h.OWN_FILES:
            continue
        if rel in expected or rel in partial:
            if d not in (expected.get(rel), partial.get(rel)):
                problems.append('%s does not hold what %d installed updates put there' % (
                    rel, count))
        elif rel in known:
            problems.append('%s belongs to an update that is not counted' % rel)
        elif h.UNFINISHED_DOWNLOAD.fullmatch(rel):
            if no_part:
                problems.append('an unfinished download stays: %s' % rel)
        elif not (h.KEPT_ARCHIVE.fullmatch(rel) or h.HELD_INDEX.fullmatch(rel)):
            # The updater ended by itself: even a hidden temporary should have gone.
            problems.append('left behind: %s' % rel)
    problems += ['missing: %s' % p for p in sorted(set(expected) - set(files))]
    if fails_at and count < len(u):
        # A finished download stays under the archive's name; a failed one leaves nothing there.
        downloaded = not files.get(h.archive_name(count), 'link:').startswith('link:')
        if downloaded != (fails_at == 'install'):
            problems.append('update %d %s downloaded, but it should fail at its %s' % (
                count, 'was' if downloaded else 'was not', fails_at))
    if requests is not None:
        # A player two or more updates behind first asks for the first missing update's index,
        # which these sets do not publish (a 404): the catch-up's own tests follow it further.
        asked = [r['path'] for r in ctx.server.requests_since(mark)
                 if not r['path'].endswith('.zip.index')]
        wanted = requests if isinstance(requests, tuple) else (requests,)
        if not any(same_requests(asked, w) for w in wanted):
            problems.append('requests %s instead of %s' % (asked, ' or '.join(map(str, wanted))))
    return problems


def same_requests(asked, wanted):
    # A signature is asked for while its archive downloads; when the archive then fails, that
    # request may or may not have reached the server.
    if asked == wanted or (len(asked) == len(wanted) + 1 and asked[:-1] == wanted and
                           asked[-1] == wanted[-1] + '.minisig'):
        return True
    # Once an archive and its signature have arrived, the next archive downloads while that one
    # installs: when the install then fails, that download (and its signature) may have begun.
    if not wanted or not wanted[-1].endswith('.zip.minisig') or asked[:len(wanted)] != wanted:
        return False
    index = int(re.search(r'(\d+)\.zip\.minisig$', wanted[-1]).group(1))
    ahead = '/au/' + h.archive_name(index + 1)
    return asked[len(wanted):] in ([ahead], [ahead, ahead + '.minisig'])


def run_row(x, server, exe, sets, row, root):
    updates = sets[row.published]
    server.behaviours.clear()
    updates.publish(server)
    if row.serve:
        row.serve(server, updates)
    ctx = Context(root, exe, updates, row, server)
    hooks = row.folder if isinstance(row.folder, (list, tuple)) else [row.folder] * bool(row.folder)
    undos, skip = [], None
    try:
        for hook in hooks:
            undo = hook(ctx)
            if isinstance(undo, str):
                skip = undo
                break
            if callable(undo):
                undos.append(undo)
    except BaseException:
        for undo in reversed(undos):
            undo()
        raise
    if skip is not None:
        for undo in reversed(undos):
            undo()
        shutil.rmtree(root, ignore_errors=True)
        return None, skip
    problems = []
    boxes, took = [], 0.0
    try:
        outside_before = ctx.outside()
        kept_before = ctx.kept()
        if ctx.mount:
            ctx.free_before = free_space(ctx.mount)
        mark = server.mark()
        started = time.monotonic()
        updater = h.Updater(x, ctx.folder, root + '.log', ctx.preexec)
        boxes, status, notes = updater.drive(row.limit)
        took = time.monotonic() - started
        server.release()
        problems += judge(ctx, updates, boxes, status, notes, row.boxes, row.counter, row.tree,
                          row.requests, mark, row.fails_at, row.no_part)
        requests = server.requests_since(mark)
        for check in row.checks:
            problems += check(ctx, requests)
        for number, then in enumerate(row.then, 2):
            problems += ['run %d: %s' % (number, p)
                         for p in later_run(x, server, updates, ctx, then)]
        if ctx.outside() != outside_before:
            problems.append('something was written outside the game folder')
        if ctx.kept() != kept_before:
            problems.append('what was planted to stay changed: %s' % ctx.kept())
    finally:
        server.release()
        for undo in reversed(undos):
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
    sets, extra = make_updates(work)
    # Two updates that each write the same large pack: a catch-up fetches the second only.
    rng = random.Random(11)
    packs = sets['plain'].republished(0, {'datos/pack.dat': h.noise(rng, 3 * MIB)})
    packs = packs.republished(1, {'datos/pack.dat': h.noise(rng, 3 * MIB)})
    publish_exe = os.path.join(os.path.dirname(exe), 'soraveller-publish')
    sets['indexed'] = packs.with_indices(publish_exe, os.path.join(work, 'indexed'))
    # Two updates that each add a large file of their own.
    apart = sets['plain'].republished(0, {'datos/a.dat': h.noise(rng, 3 * MIB)})
    apart = apart.republished(1, {'datos/b.dat': h.noise(rng, 3 * MIB)})
    sets['separate'] = apart.with_indices(publish_exe, os.path.join(work, 'separate'))
    x = h.XServer(os.path.join(work, 'xvfb.log'))
    server = h.UpdateServer()
    failed, skipped, table = [], [], rows(sets, extra)
    only = os.environ.get('SORAVELLER_ONLY')  # a regex, to run some rows while working on them
    if only:
        table = [row for row in table if re.search(only, row.name)]
    try:
        for number, row in enumerate(table):
            problems, detail = run_row(x, server, exe, sets, row,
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
