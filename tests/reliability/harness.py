"""What the crash trials and the fault table share: a virtual X server answered with xdotool, a
loopback update server of ours that can misbehave on cue, update archives made by `zip` and
signed by the stock `minisign`, game folders, and comparisons of folder trees.

Python standard library only; the external tools are Xvfb, xdotool, minisign and zip.
"""

import ctypes
import hashlib
import http.server
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

SKIP = 77

PENDING = 'Actualacion pendiente'
UP_TO_DATE = 'No necesita actualizar'
WARNING = 'Soraveller'
CLIENT = 'Ejecutar Cliente?'
BOXES = (PENDING, UP_TO_DATE, WARNING, CLIENT)

COUNTER = 'INIT/Actualizaciones.dat'
# The files a game folder holds that are not the game's: the updater, its log, its lock, its
# settings, the client (a script here) and the counter.
OWN_FILES = {'soraveller', 'soraveller.log', 'soraveller.log.1', 'soraveller.lock', 'updater.ini',
             'Torvessa.exe', COUNTER}

# Names the updater may leave behind that the game client can never take for one of its files:
# the archives and their signatures (kept beside the executable), an unfinished download and its
# validator, and hidden temporaries ('.name.svpart' beside a file being replaced, '.name.tmp'
# beside the counter or a validator being rewritten), and the journal of an install that was
# killed (which the next start reads). Anything else that is not a game file is a stray; a game
# file whose bytes match no published version of it is torn.
KEPT_ARCHIVE = re.compile(r'ACTUALIZACION\d+\.zip(\.minisig)?')
UNFINISHED_DOWNLOAD = re.compile(r'ACTUALIZACION\d+\.zip\.part(\.validator)?')
HIDDEN_TEMPORARY = re.compile(r'(.*/)?\.[^/]+\.(svpart|tmp)')
INSTALL_JOURNAL = 'INIT/Instalacion.journal'
# The spans a catch-up has fetched and verified, kept until it is counted.
KEPT_SPAN = re.compile(r'INIT/Partes/\d+-\d+\.parte(\.part)?')
# The signed indices a run fetched, held for the next one (which asks only for their signatures).
HELD_INDEX = re.compile(r'INIT/Indices/ACTUALIZACION\d+\.zip\.index')
HELD_INDICES = 'INIT/Indices'


def updater_from_arguments(doc):
    """The updater named on the command line, or the exit status when a run cannot go on."""
    if len(sys.argv) != 2:
        print(doc)
        return None, 2
    missing = missing_tools('Xvfb', 'xdotool', 'minisign', 'zip', 'zipinfo')
    if missing:
        log('SKIP: missing tools: ' + ' '.join(missing))
        return None, SKIP
    return os.path.abspath(sys.argv[1]), 0


def finish(work, failed, keep):
    """Removes the run's files unless something failed or they were asked for; the exit status."""
    if failed or keep:
        log('files kept in ' + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


def missing_tools(*tools):
    return [t for t in tools if shutil.which(t) is None]


def log(*parts):
    print(*parts, flush=True)


# --- folder trees -----------------------------------------------------------------------------

def digest(data):
    return hashlib.sha256(data).hexdigest()


def snapshot(folder):
    """Every file and link below folder, by '/'-separated relative path: its content's digest, or
    'link:<target>'; plus the set of sub-folders."""
    files, folders = {}, set()
    for here, dirs, names in os.walk(folder):
        rel = os.path.relpath(here, folder)
        rel = '' if rel == '.' else rel + '/'
        for d in list(dirs):
            if os.path.islink(os.path.join(here, d)):
                dirs.remove(d)
                names.append(d)
            else:
                folders.add(rel + d)
        for n in names:
            path = os.path.join(here, n)
            if os.path.islink(path):
                files[rel + n] = 'link:' + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, 'rb') as f:
                    files[rel + n] = digest(f.read())
            else:
                files[rel + n] = 'special'
    return files, folders


def write_tree(folder, tree):
    for rel, data in tree.items():
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)


def folders_of(paths):
    out = set()
    for p in paths:
        parts = p.split('/')[:-1]
        for i in range(1, len(parts) + 1):
            out.add('/'.join(parts[:i]))
    return out


def is_leftover(rel):
    return bool(KEPT_ARCHIVE.fullmatch(rel) or UNFINISHED_DOWNLOAD.fullmatch(rel) or
                HIDDEN_TEMPORARY.fullmatch(rel) or rel == INSTALL_JOURNAL or
                KEPT_SPAN.fullmatch(rel) or HELD_INDEX.fullmatch(rel))


# --- keys, archives and the update set ----------------------------------------------------------

class Key:
    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.pub = os.path.join(folder, 'key.pub')
        self.sec = os.path.join(folder, 'key.sec')
        subprocess.run(['minisign', '-G', '-W', '-p', self.pub, '-s', self.sec],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        with open(self.pub) as f:
            self.line = f.read().splitlines()[1].strip()

    def sign(self, path, legacy=False, trusted=None):
        """Signs in place, from the file's own folder, so that the trusted comment names the bare
        file name. Returns the signature's bytes."""
        cmd = ['minisign', '-S', '-s', self.sec, '-m', os.path.basename(path)]
        if legacy:
            cmd.append('-l')
        if trusted is not None:
            cmd += ['-t', trusted]
        subprocess.run(cmd, cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True)
        with open(path + '.minisig', 'rb') as f:
            return f.read()


def make_zip(payload, workdir, name):
    """Packs payload (relative path -> bytes) with the stock zip tool; returns the archive's bytes
    and its entry names in stored order."""
    src = os.path.join(workdir, name + '.src')
    shutil.rmtree(src, ignore_errors=True)
    write_tree(src, payload)
    dest = os.path.join(workdir, name)
    if os.path.exists(dest):
        os.remove(dest)
    subprocess.run(['zip', '-qrX', dest, '.'], cwd=src, check=True)
    shutil.rmtree(src)
    with open(dest, 'rb') as f:
        data = f.read()
    listing = subprocess.run(['zipinfo', '-1', dest], capture_output=True, text=True)
    order = [n for n in listing.stdout.splitlines() if n and not n.endswith('/')]
    return data, order


def noise(rng, size):
    return rng.randbytes(size)


def etag(data):
    """The validator our update server gives a file."""
    return '"%s"' % digest(data)[:20]


class UpdateSet:
    """Archives 0..N-1 as published: bytes, signature, payload, and the tree a game folder must
    hold after each prefix of them (after[k]: k archives installed over the shipped files)."""

    def __init__(self, workdir, key, shipped, payloads, legacy=()):
        self.workdir = workdir
        self.key = key
        self.shipped = shipped
        self.payloads = list(payloads)
        self.archives, self.signatures, self.orders = [], [], []
        os.makedirs(workdir, exist_ok=True)
        for i, payload in enumerate(self.payloads):
            name = archive_name(i)
            data, order = make_zip(payload, workdir, name)
            self.archives.append(data)
            self.orders.append(order)
            self.signatures.append(key.sign(os.path.join(workdir, name), legacy=i in legacy))
        self.after = [dict(shipped)]
        for payload in self.payloads:
            tree = dict(self.after[-1])
            tree.update(payload)
            self.after.append(tree)

    def __len__(self):
        return len(self.payloads)

    def republished(self, index, payload):
        """The same set with archive index packed anew from another payload and signed again."""
        other = object.__new__(UpdateSet)
        other.__dict__.update(self.__dict__)
        other.payloads = list(self.payloads)
        other.payloads[index] = payload
        name = archive_name(index)
        workdir = os.path.join(self.workdir, 'republished')
        os.makedirs(workdir, exist_ok=True)
        data, order = make_zip(payload, workdir, name)
        other.archives = list(self.archives)
        other.orders = list(self.orders)
        other.signatures = list(self.signatures)
        other.archives[index], other.orders[index] = data, order
        other.signatures[index] = self.key.sign(os.path.join(workdir, name))
        other.after = [dict(self.shipped)]
        for p in other.payloads:
            tree = dict(other.after[-1])
            tree.update(p)
            other.after.append(tree)
        return other

    def with_signed_sizes(self):
        """The same archives signed again with their exact size in the trusted comment, as
        soraveller-publish writes it (the stock tool writes such a comment when told to)."""
        other = object.__new__(UpdateSet)
        other.__dict__.update(self.__dict__)
        workdir = os.path.join(self.workdir, 'sized')
        os.makedirs(workdir, exist_ok=True)
        other.signatures = []
        for i, data in enumerate(self.archives):
            name = archive_name(i)
            path = os.path.join(workdir, name)
            with open(path, 'wb') as f:
                f.write(data)
            other.signatures.append(self.key.sign(
                path, trusted='timestamp:1\tfile:%s\tsize:%d\thashed' % (name, len(data))))
        return other

    def digests(self, k):
        return {p: digest(d) for p, d in self.after[k].items()}

    def with_indices(self, publish_exe, folder):
        """The same set with the signed index of each archive, as the operator's tool writes it
        (soraveller-publish index, beside the updater), in a server folder of its own. The tool
        publishes a deflated archive again in chunks, signed anew: what is served is what it
        left in the folder."""
        os.makedirs(folder)
        with open(os.path.join(folder, 'Num.txt'), 'wb') as f:
            f.write(b'%d' % len(self))
        for i in range(len(self)):
            for suffix, data in (('', self.archives[i]), ('.minisig', self.signatures[i])):
                with open(os.path.join(folder, archive_name(i) + suffix), 'wb') as f:
                    f.write(data)
        subprocess.run([publish_exe, 'index', folder, '--secret-key', self.key.sec],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return self._as_in(folder)

    def published_by_add(self, publish_exe, folder):
        """The same updates as the operator publishes them, one `soraveller-publish add` each
        into a server folder of its own: deflated entries deflated again in chunks, a signature
        that names the size, an index that cuts every file into chunks. The payloads stand; the
        archives, signatures and indices are the ones add wrote."""
        os.makedirs(folder)
        for i in range(len(self)):
            patch = os.path.join(self.workdir, 'patch%d.zip' % i)
            with open(patch, 'wb') as f:
                f.write(self.archives[i])
            subprocess.run([publish_exe, 'add', folder, patch, '--secret-key', self.key.sec],
                           check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return self._as_in(folder)

    def _as_in(self, folder):
        """The same set with the archives, signatures and indices a server folder holds."""
        other = object.__new__(UpdateSet)
        other.__dict__.update(self.__dict__)
        other.archives, other.signatures, other.indices = [], [], []
        for i in range(len(self)):
            base = os.path.join(folder, archive_name(i))
            for suffix, into in (('', other.archives), ('.minisig', other.signatures)):
                with open(base + suffix, 'rb') as f:
                    into.append(f.read())
            with open(base + '.index', 'rb') as text, open(base + '.index.minisig', 'rb') as sig:
                other.indices.append((text.read(), sig.read()))
        return other

    def publish(self, server, prefix='/au/', count=None):
        server.files[prefix + 'Num.txt'] = b'%d\r\n' % (len(self) if count is None else count)
        for i in range(len(self)):
            server.files[prefix + archive_name(i)] = self.archives[i]
            server.files[prefix + archive_name(i) + '.minisig'] = self.signatures[i]
            index = prefix + archive_name(i) + '.index'
            for path in (index, index + '.minisig'):
                server.files.pop(path, None)
            if getattr(self, 'indices', None):
                server.files[index], server.files[index + '.minisig'] = self.indices[i]


def archive_name(i):
    return 'ACTUALIZACION%d.zip' % i


# --- the loopback update server -----------------------------------------------------------------

class Behaviour:
    """How one address misbehaves. Offsets count body bytes."""

    def __init__(self, status=None, body=None, length='auto', hold_before=False, hold_at=None,
                 drop_at=None, chunk=None, delay=0.0, headers=(), if_range=True, endless=False):
        self.status = status            # answer this status with a small HTML page
        self.body = body                # these bytes instead of the published ones
        self.length = length            # 'auto', 'none' (close ends the body) or a number
        self.hold_before = hold_before  # take the request and answer nothing until released
        self.hold_at = hold_at          # send this many body bytes, then nothing until released
        self.drop_at = drop_at          # send this many body bytes, then close the connection
        self.chunk = chunk              # throttle: bytes per write ...
        self.delay = delay              # ... and the pause after each
        self.headers = headers          # (name, value) pairs added to the answer
        self.if_range = if_range        # False: serve a range even when the validator differs
        # After the body, bytes without end until the client goes away (no Content-Length unless
        # length is a number).
        self.endless = endless


class UpdateServer(http.server.ThreadingHTTPServer):
    """Serves published files with strong ETags and single byte ranges (If-Range honoured), logs
    every request, and follows a Behaviour per address. Events ('request', 'hold', 'sent',
    'dropped') can be awaited, so that a test acts at a known point of a transfer."""

    daemon_threads = True

    def __init__(self):
        super().__init__(('127.0.0.1', 0), _Handler)
        self.files = {}
        self.behaviours = {}
        self.requests = []
        self.events = []
        self._changed = threading.Condition()
        self._release = threading.Event()
        self.stopping = threading.Event()
        self._thread = threading.Thread(target=self.serve_forever, daemon=True)
        self._thread.start()

    @property
    def port(self):
        return self.server_address[1]

    def base(self, prefix='/au/'):
        return 'http://127.0.0.1:%d%s' % (self.port, prefix)

    def note(self, kind, path, entry=None):
        with self._changed:
            self.events.append((kind, path, entry))
            self._changed.notify_all()

    def wait_event(self, kind, path, nth=1, timeout=0.2, since=0):
        def count():
            return sum(1 for k, p, _ in self.events[since:] if k == kind and p == path)
        with self._changed:
            return self._changed.wait_for(lambda: count() >= nth, timeout)

    def mark(self):
        with self._changed:
            return len(self.requests), len(self.events)

    def requests_since(self, mark):
        with self._changed:
            return list(self.requests[mark[0]:])

    def release(self):
        """Lets every held answer go (each then closes its connection); later holds hold again."""
        with self._changed:
            old, self._release = self._release, threading.Event()
        old.set()

    def held(self):
        with self._changed:
            return self._release

    def handle_error(self, request, client_address):
        # A client that goes away mid-answer is what these tests arrange; anything else is ours.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)

    def stop(self):
        self.stopping.set()
        self.release()
        self.shutdown()
        self.server_close()


_FILLER = random.Random(11).randbytes(65536)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        srv = self.server
        path = urllib.parse.urlsplit(self.path).path
        entry = {'path': path, 'range': self.headers.get('Range'),
                 'if_range': self.headers.get('If-Range'), 'status': None, 'sent': 0,
                 'headers': list(self.headers.items())}
        with srv._changed:
            srv.requests.append(entry)
        srv.note('request', path, entry)
        how = srv.behaviours.get(path) or Behaviour()
        if how.hold_before:
            release = srv.held()
            srv.note('hold', path, entry)
            release.wait(600)
            self.close_connection = True
            return
        data = how.body if how.body is not None else srv.files.get(path)
        if how.status is not None or data is None:
            status = how.status if how.status is not None else 404
            page = b'<html><body><h1>%d</h1></body></html>' % status
            entry['status'] = status
            try:
                self.send_response(status)
                self.send_header('Content-Type', 'text/html')
                self.send_header('Content-Length', str(len(page)))
                for name, value in how.headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(page)
            except OSError:
                self.close_connection = True
            return

        validator = etag(data)
        start = 0
        status = 200
        # An open range resumes a download; a closed one is a catch-up's span.
        wanted = re.fullmatch(r'bytes=(\d+)-(\d*)', entry['range'] or '')
        end = len(data) - 1
        if wanted and (entry['if_range'] in (None, validator) or not how.if_range):
            start = int(wanted.group(1))
            if wanted.group(2):
                end = min(end, int(wanted.group(2)))
            if start >= len(data):
                entry['status'] = 416
                self.send_response(416)
                self.send_header('Content-Range', 'bytes */%d' % len(data))
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            status = 206
        body = data[start:end + 1]
        entry['status'] = status
        self.send_response(status)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('ETag', validator)
        self.send_header('Last-Modified', 'Mon, 01 Jan 2024 00:00:00 GMT')
        self.send_header('Accept-Ranges', 'bytes')
        if status == 206:
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, end, len(data)))
        for name, value in how.headers:
            self.send_header(name, value)
        if how.length == 'none' or (how.endless and how.length == 'auto'):
            self.send_header('Connection', 'close')
            self.close_connection = True
        else:
            length = len(body) if how.length == 'auto' else how.length
            self.send_header('Content-Length', str(length))
        self.end_headers()
        self.wfile.flush()

        stop = len(body)
        for cut in (how.hold_at, how.drop_at):
            if cut is not None:
                stop = min(stop, max(0, cut - start))
        step = how.chunk or 65536
        try:
            pos = 0
            while pos < stop:
                n = min(step, stop - pos)
                self.wfile.write(body[pos:pos + n])
                self.wfile.flush()
                pos += n
                entry['sent'] = pos
                if how.delay:
                    time.sleep(how.delay)
            if how.hold_at is not None and stop < len(body):
                release = srv.held()
                srv.note('hold', path, entry)
                release.wait(600)
                self._cut()
                return
            if how.drop_at is not None and stop < len(body):
                self._cut()
                srv.note('dropped', path, entry)
                return
            if how.endless:
                self._without_end(entry, pos)
                srv.note('broken', path, entry)
                return
        except OSError:
            self.close_connection = True
            srv.note('broken', path, entry)
            return
        if how.length != 'auto':
            self._cut()  # the body ends where the connection does, whatever was announced
        srv.note('sent', path, entry)

    def _without_end(self, entry, sent):
        """Sends filler until the client closes the connection or the server stops; a client
        that stops reading only makes this wait, as a real sender would."""
        self.close_connection = True
        while not self.server.stopping.is_set():
            if not select.select([], [self.connection], [], 0.5)[1]:
                continue
            sent += self.connection.send(_FILLER)
            entry['sent'] = sent

    def _cut(self):
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def closed_port():
    """A loopback port that nothing listens on."""
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


# --- file system events ---------------------------------------------------------------------------

IN_MOVED_TO = 0x080
IN_CREATE = 0x100


class FolderWatch:
    """inotify through the C library, so that a test can act the moment the updater creates or
    renames a file, with no hook in the product."""

    def __init__(self):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), 'inotify_init1')
        self._folders = {}

    def add(self, folder, mask):
        wd = self._libc.inotify_add_watch(self._fd, os.fsencode(folder), ctypes.c_uint32(mask))
        if wd < 0:
            raise OSError(ctypes.get_errno(), 'inotify_add_watch ' + folder)
        self._folders[wd] = folder

    def wait(self, match, nth, deadline, alive=lambda: True):
        """True once match(folder, name, mask) held for nth events; False at the deadline or when
        alive() says the writer is gone."""
        seen = 0
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self._fd], [], [], 0.2)
            if not ready:
                if not alive():
                    return False
                continue
            data = os.read(self._fd, 1 << 16)
            pos = 0
            while pos + 16 <= len(data):
                wd, mask, _cookie, size = (int.from_bytes(data[pos + i:pos + i + 4], 'little')
                                           for i in (0, 4, 8, 12))
                name = data[pos + 16:pos + 16 + size].rstrip(b'\0').decode()
                pos += 16 + size
                if match(self._folders.get(wd, ''), name, mask):
                    seen += 1
                    if seen >= nth:
                        return True
        return False

    def close(self):
        os.close(self._fd)


# --- the virtual display and the updater ----------------------------------------------------------

class XServer:
    def __init__(self, logfile):
        self._log = open(logfile, 'wb')
        # A display number far from the usual ones, which other tools on a shared machine take or
        # clean up after by number.
        for number in random.Random().sample(range(300, 900), 20):
            if not os.path.exists('/tmp/.X%d-lock' % number) and self._start(number):
                return
        self._log.close()
        raise RuntimeError('Xvfb did not start')

    def _start(self, wanted):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            # -noreset: by default the server resets when its last client leaves, and a program
            # that connects during the reset fails to start.
            ['Xvfb', ':%d' % wanted, '-displayfd', str(write), '-screen', '0', '1024x768x24',
             '-nolisten', 'tcp', '-noreset'],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        os.close(write)
        number = b''
        deadline = time.monotonic() + 20
        while not number.endswith(b'\n'):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read], [], [], left)[0]:
                break
            got = os.read(read, 16)
            if not got:
                break
            number += got
        os.close(read)
        if not number.strip():
            self.proc.kill()
            self.proc.wait()
            return False
        self.display = ':' + number.decode().strip()
        return True

    def xdotool(self, *args, timeout=10):
        try:
            done = subprocess.run(['xdotool', *args], env=dict(os.environ, DISPLAY=self.display),
                                  capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return ''
        return done.stdout if done.returncode == 0 else ''

    def visible(self, titles):
        """(title, window id) of a visible window with one of these titles, or None."""
        pattern = '^(' + '|'.join(re.escape(t) for t in titles) + ')$'
        for wid in self.xdotool('search', '--onlyvisible', '--name', pattern).split():
            name = self.xdotool('getwindowname', wid).rstrip('\n')
            if name in titles:
                return name, wid
        return None

    def answer(self, title, wid, key='Return'):
        for _ in range(3):
            self.xdotool('windowfocus', '--sync', wid)
            self.xdotool('key', key)
            for _ in range(25):
                if self.visible([title]) != (title, wid):
                    return True
                time.sleep(0.1)
        return False

    def click_close_label(self):
        found = self.visible(['Updater'])
        if found:
            self.xdotool('mousemove', '--window', found[1], '420', '12', 'click', '1')
        return bool(found)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._log.close()


class GameFolder:
    """A game folder of its own under root: the shipped files, the updater copied in, its
    settings and a client script that leaves a mark beside the folder."""

    def __init__(self, root, exe, tree, counter, base, public_key, parent=None):
        self.root = root
        self.path = os.path.join(parent or root, 'game')
        self.home = os.path.join(root, 'home')
        self.mark = os.path.join(root, 'client-started')
        for d in (self.path, self.home, os.path.join(self.home, 'runtime'),
                  os.path.join(self.home, 'tmp')):
            os.makedirs(d, exist_ok=True)
        os.chmod(os.path.join(self.home, 'runtime'), 0o700)
        write_tree(self.path, tree)
        os.makedirs(os.path.join(self.path, 'INIT'), exist_ok=True)
        if counter is not None:
            with open(os.path.join(self.path, COUNTER), 'wb') as f:
                f.write(counter)
        shutil.copy2(exe, os.path.join(self.path, 'soraveller'))
        with open(os.path.join(self.path, 'updater.ini'), 'w') as f:
            f.write('UpdateServerBase=%s\nPublicKey=%s\n' % (base, public_key))
        client = os.path.join(self.path, 'Torvessa.exe')
        with open(client, 'w') as f:
            f.write('#!/bin/sh\necho started >> "%s"\n' % self.mark)
        os.chmod(client, 0o755)

    def counter(self):
        try:
            with open(os.path.join(self.path, COUNTER), 'rb') as f:
                return f.read()
        except FileNotFoundError:
            return None

    def client_started(self, wait=5.0):
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            if os.path.exists(self.mark):
                return True
            time.sleep(0.1)
        return False


class Updater:
    def __init__(self, x, folder, logfile, preexec=None):
        self.x = x
        self.folder = folder
        env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'DISPLAY': x.display,
               'QT_QPA_PLATFORM': 'xcb', 'HOME': folder.home, 'LC_ALL': 'C.UTF-8',
               'XDG_RUNTIME_DIR': os.path.join(folder.home, 'runtime'),
               'XDG_CONFIG_HOME': os.path.join(folder.home, '.config'),
               'XDG_CACHE_HOME': os.path.join(folder.home, '.cache'),
               'TMPDIR': os.path.join(folder.home, 'tmp')}
        self._log = open(logfile, 'ab')
        for attempt in range(3):
            start = self._log.tell()
            # Started from elsewhere, as a player's shortcut would: it must find its folder.
            self.proc = subprocess.Popen([os.path.join(folder.path, 'soraveller')], cwd='/',
                                         env=env, stdin=subprocess.DEVNULL, stdout=self._log,
                                         stderr=self._log, preexec_fn=preexec)
            if not self._lost_display(logfile, start):
                break
        self._logfile, self._start = logfile, start

    def _lost_display(self, logfile, start):
        """True when the updater could not reach the X server: a fault of the machine that
        the test retries, not a finding about the updater."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.x.visible(['Updater']):
                return False
            if self.proc.poll() is not None:
                with open(logfile, 'rb') as f:
                    f.seek(start)
                    said = f.read()
                if b'could not connect to display' in said:
                    log('    (the updater could not reach the X server; started again)')
                    return True
                return False
            time.sleep(0.05)
        return False

    def running(self):
        return self.proc.poll() is None

    def sanitizer_reports(self):
        """The lines of a sanitizer's report in this run's output, when the updater was built
        with AddressSanitizer or UndefinedBehaviorSanitizer."""
        with open(self._logfile, 'rb') as f:
            f.seek(self._start)
            said = f.read().decode(errors='replace')
        return [line for line in said.splitlines()
                if 'runtime error:' in line or re.search(r'ERROR: \w+Sanitizer', line)]

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        """SIGKILL; True when it was still running, so the kill is what ended it."""
        alive = self.running()
        if alive:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self._log.close()
        return alive

    def drive(self, limit, key_for=None):
        """Answers every box until the updater ends or limit seconds pass: Enter to each (or
        key_for[title]); after the up-to-date box it must stay open, and the close label ends it.
        Returns (boxes seen in order, exit status or None when it hung, notes)."""
        key_for = key_for or {}
        deadline = time.monotonic() + limit
        boxes, notes = [], []
        while self.running() and time.monotonic() < deadline:
            found = self.x.visible(BOXES)
            if not found:
                time.sleep(0.1)
                continue
            title, wid = found
            boxes.append(title)
            if not self.x.answer(title, wid, key_for.get(title, 'Return')):
                notes.append('the box %r did not take its key' % title)
                break
            if title == UP_TO_DATE:
                time.sleep(0.5)
                if not self.running():
                    notes.append('it ended by itself after the up-to-date box')
                    break
                for _ in range(3):
                    self.x.click_close_label()
                    if self.wait(3) is not None:
                        break
        status = self.wait(max(0.0, deadline - time.monotonic()))
        if status is None:
            notes.append('still running after %d s' % limit)
            self.kill()
        else:
            self._log.close()
        notes += ['sanitizer: ' + line for line in self.sanitizer_reports()[:5]]
        return boxes, status, notes


def describe_exit(status):
    if status is None:
        return 'hung'
    if status < 0:
        return 'killed by %s' % signal.Signals(-status).name
    return 'exit %d' % status
