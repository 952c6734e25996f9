#!/usr/bin/env python3
"""MORVALIX end to end: the client under Wine on its own Xvfb (MORVALIX.EXE of
the win32 tree under Debian's 32-bit Wine, or its 64-bit twin under wine64)
against the real Linux mvhost serving the built-in test picture, driven like
a person would with xdotool and checked on screenshots of the display.

  --part picture  home screen, start with Enter, the stream, the cursor disc
                  following the mouse, a held button turning the square
                  yellow, F11 overlay, F9 back to the list, F12 exit code 0;
                  prints the frame rate the client handled
  --part sound    the test tone reaches a PulseAudio null sink through the
                  client's waveOut: 440 Hz, 660 Hz while a key is held

Exits 77 (skipped) when mvhost, the client, Wine, Xvfb or another tool is
missing, so the test never passes without having run.
"""
import argparse
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
CLIENT_W, CLIENT_H = 640, 480

BACKGROUND = (12, 10, 24)
ROW_BAR = (170, 40, 20)
LOGO = (255, 90, 40)
STATUS = (255, 200, 120)
HELP = (110, 110, 140)
LABEL_SELECTED = (255, 220, 200)
WHITE = (255, 255, 255)
OVERLAY_TEXT = (0, 255, 0)
DISC = (0, 255, 255)


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def log(text):
    print(text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout, interval=0.25):
    """Polls predicate until it returns something true; fails after timeout."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


# ---- Screenshots ------------------------------------------------------------

class Screen:
    """One screenshot of the whole display, as RGB bytes."""

    def __init__(self, display):
        data = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"],
                              check=True, capture_output=True).stdout
        fields, pos = [], 0
        while len(fields) < 4:  # magic, width, height, maximum
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        if fields[0] != b"P6" or fields[3] != b"255":
            raise Failure("unexpected screenshot format")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]

    def get(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def find_first(self, colour):
        """The first pixel of that colour in reading order, or None."""
        pattern = bytes(colour)
        i = self.pixels.find(pattern)
        while i >= 0:
            if i % 3 == 0:
                p = i // 3
                return p % self.width, p // self.width
            i = self.pixels.find(pattern, i + 1)
        return None

    def run_right(self, x, y, colour):
        n = 0
        while x + n < self.width and self.get(x + n, y) == colour:
            n += 1
        return n

    def run_down(self, x, y, colour):
        n = 0
        while y + n < self.height and self.get(x, y + n) == colour:
            n += 1
        return n

    def count(self, x0, y0, x1, y1, match):
        """Pixels in [x0, x1) x [y0, y1) for which match(rgb) holds."""
        n = 0
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                if match(self.get(x, y)):
                    n += 1
        return n

    def save(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height))
            f.write(self.pixels)


def near(colour, tolerance=12):
    return lambda rgb: all(abs(a - b) <= tolerance for a, b in zip(rgb, colour))


def exactly(colour):
    return lambda rgb: rgb == colour


def five_bit(colour):
    """A 24-bit colour as it looks after the stream's 5-5-5 reduction."""
    return tuple((c >> 3) * 255 // 31 for c in colour)


# ---- A relay that counts the frames the client acknowledges ------------------

class Relay:
    """Sits between client and host and counts CL_FRAME_ACK messages, i.e. the
    pictures the client has decoded and handed to its window."""

    def __init__(self, host_port):
        self.host_port = host_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.acks = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                host = socket.create_connection(("127.0.0.1", self.host_port))
            except OSError:
                client.close()
                continue
            for s in (client, host):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._pump, args=(host, client, None), daemon=True).start()
            threading.Thread(target=self._pump, args=(client, host, self._client_bytes()),
                             daemon=True).start()

    def _client_bytes(self):
        """A parser of the client's messages that notes each acknowledgement."""
        state = {"buf": b""}

        def feed(data):
            buf = state["buf"] + data
            while len(buf) >= 5:
                length, kind = struct.unpack_from("<IB", buf)
                if len(buf) < 5 + length:
                    break
                if kind == 0x4C:
                    with self.lock:
                        self.acks.append(time.monotonic())
                buf = buf[5 + length:]
            state["buf"] = buf
        return feed

    @staticmethod
    def _pump(src, dst, observe):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if observe:
                    observe(data)
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def acks_since(self, t):
        with self.lock:
            return sum(1 for a in self.acks if a >= t)

    def close(self):
        self.listener.close()


# ---- The system under test ---------------------------------------------------

class System:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.procs = []
        self.client = None
        self.display = None
        self.pulse_pid = None
        self.pulse_dir = None
        self.env = dict(os.environ)

    def start_pulse(self):
        # A short path: the server's socket lives in it, and socket paths are
        # limited to about a hundred bytes.
        xdg = tempfile.mkdtemp(prefix="mv-pulse-")
        self.pulse_dir = xdg
        env = dict(self.env, XDG_RUNTIME_DIR=xdg, HOME=self.work)
        r = subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                            "--load=module-null-sink sink_name=mvsink",
                            "--load=module-native-protocol-unix"],
                           env=env, capture_output=True, text=True)
        pid_file = os.path.join(xdg, "pulse", "pid")
        if r.returncode != 0 or not os.path.exists(pid_file):
            raise Skip("PulseAudio did not start: " + (r.stderr.strip() or "no pid file"))
        with open(pid_file) as f:
            self.pulse_pid = int(f.read().strip())
        self.env.update(XDG_RUNTIME_DIR=xdg, HOME=self.work,
                        PULSE_SERVER="unix:" + os.path.join(xdg, "pulse", "native"))

    def start_host(self):
        port = free_port()
        ini = os.path.join(self.work, "mvhost.ini")
        with open(ini, "w", encoding="utf-8") as f:
            f.write("[server]\nport = %d\nnamn = E2E-v\u00e4rd\nkvalitet = 0\nbudget = 0\n"
                    "max_fps = 60\n\n[app1]\nnamn = Testbild\ntyp = test\n"
                    "bredd = %d\nhojd = %d\n" % (port, CLIENT_W, CLIENT_H))
        out = open(os.path.join(self.work, "mvhost.log"), "w")
        self.procs.append(subprocess.Popen([self.args.mvhost, "-c", ini, "-p", str(port)],
                                           stdout=out, stderr=subprocess.STDOUT,
                                           start_new_session=True))

        def listening():
            if self.procs[-1].poll() is not None:
                raise Failure("mvhost ended at start; see " + out.name)
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for("mvhost to listen", listening, 20)
        self.relay = Relay(port)
        return port

    def start_client(self, port):
        folder = os.path.join(self.work, "client")
        os.makedirs(folder)
        exe = os.path.join(folder, "MORVALIX.EXE")
        shutil.copy(self.args.client, exe)
        with open(os.path.join(folder, "MORVALIX.INI"), "w", encoding="latin-1") as f:
            f.write("[Morvalix]\nhost=127.0.0.1\nport=%d\nbredd=%d\nhojd=%d\nfps=30\n"
                    "fullskarm=0\nljud=1\nljudfrekvens=22050\nstereo=1\njoystick=0\n"
                    "muskanslighet=100\nnamn=e2e\nnyckel=\n" % (port, CLIENT_W, CLIENT_H))
        out = open(os.path.join(self.work, "client.log"), "w")
        self.client = subprocess.Popen([self.args.wine_run, "--tree", self.args.tree, exe], cwd=folder,
                                       env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        display_file = os.path.join(self.args.tree, "wine", "display")

        def display_known():
            if self.client.poll() is not None:
                raise Failure("the client ended at start (code %s); see %s" % (self.client.returncode, out.name))
            if os.path.exists(display_file):
                with open(display_file) as f:
                    return f.read().strip()
            return None
        self.display = wait_for("the client's display", display_known, 240)
        self.env["DISPLAY"] = self.display

    def xdo(self, *words):
        subprocess.run(["xdotool"] + list(words), env=self.env, check=True)

    def screen(self):
        return Screen(self.display)

    def stop(self):
        if self.client and self.client.poll() is None:
            os.killpg(self.client.pid, signal.SIGTERM)
        subprocess.run([self.args.wine_run, "--stop", self.args.tree], capture_output=True)
        for p in self.procs:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(10)
        if self.pulse_pid:
            try:
                os.kill(self.pulse_pid, signal.SIGTERM)
            except OSError:
                pass
        if self.pulse_dir:
            shutil.rmtree(self.pulse_dir, ignore_errors=True)


# ---- Checks ---------------------------------------------------------------------

def home_screen_origin(system):
    """Waits for the home screen and returns the client area's top-left on the
    display; the client area is exactly the configured size."""
    def find():
        s = system.screen()
        p = s.find_first(BACKGROUND)
        if p and s.run_right(p[0], p[1], BACKGROUND) >= CLIENT_W - 1:
            return s, p
        return None
    s, (ox, oy) = wait_for("the home screen", find, 240, 0.5)
    width = s.run_right(ox, oy, BACKGROUND)
    height = s.run_down(ox, oy, BACKGROUND)
    if (width, height) != (CLIENT_W, CLIENT_H):
        s.save(os.path.join(system.work, "home.ppm"))
        raise Failure("client area is %dx%d, not %dx%d" % (width, height, CLIENT_W, CLIENT_H))
    return ox, oy


def check_home_screen(system, ox, oy):
    def listed():
        s = system.screen()
        return s if s.get(ox + 30, oy + 125) == ROW_BAR else None
    s = wait_for("the app list with its first row selected", listed, 30)
    s.save(os.path.join(system.work, "home.ppm"))
    checks = [
        ("logo", (30, 22, 260, 70), exactly(LOGO)),
        ("app name", (40, 120, 200, 142), exactly(WHITE)),
        ("kind label of the selected row", (CLIENT_W - 140, 120, CLIENT_W - 26, 142), exactly(LABEL_SELECTED)),
        ("status line", (40, CLIENT_H - 64, 400, CLIENT_H - 44), exactly(STATUS)),
        ("help line", (40, CLIENT_H - 38, 620, CLIENT_H - 18), exactly(HELP)),
    ]
    for what, (x0, y0, x1, y1), match in checks:
        if s.count(ox + x0, oy + y0, ox + x1, oy + y1, match) < 10:
            s.save(os.path.join(system.work, "home.ppm"))
            raise Failure("home screen lacks its " + what)
    log("home screen: app listed and selected, logo, status and help lines drawn")


def test_picture_expected(x, y):
    """The test source's top and middle bands (no square, no disc)."""
    if y < CLIENT_H // 3:
        return (x * 255 // CLIENT_W, y * 765 // CLIENT_H, 128)
    v = 230 if (x ^ y) & 16 else 30
    return (v, v, v)


def stream_matches(s, ox, oy):
    points = [(x, y) for y in range(4, 2 * CLIENT_H // 3 - 4, 24) for x in range(4, CLIENT_W, 36)
              if (x % 16) not in (15, 0) and (y % 16) not in (15, 0)]
    good = sum(1 for x, y in points if near(five_bit(test_picture_expected(x, y)), 14)(s.get(ox + x, oy + y)))
    return good / len(points)


def square_pixels(s, ox, oy, colour):
    return s.count(ox, oy, ox + CLIENT_W, oy + CLIENT_H, near(five_bit(colour), 14))


def disc_centre(s, ox, oy, cx, cy):
    """Centre of the cyan disc within 40 pixels of (cx, cy), or None."""
    xs = ys = n = 0
    for y in range(oy + cy - 40, oy + cy + 40):
        for x in range(ox + cx - 40, ox + cx + 40):
            if near(five_bit(DISC), 14)(s.get(x, y)):
                xs, ys, n = xs + x - ox, ys + y - oy, n + 1
    return (xs / n, ys / n, n) if n > 200 else None


def run_picture(system):
    system.start_host()
    system.start_client(system.relay.port)
    ox, oy = home_screen_origin(system)
    log("client area at (%d, %d), %dx%d" % (ox, oy, CLIENT_W, CLIENT_H))
    check_home_screen(system, ox, oy)

    # F11 on the home screen: the overlay's black band with green text.
    system.xdo("key", "F11")
    s = wait_for("the statistics overlay", lambda: (lambda s: s if s.count(
        ox, oy, ox + 330, oy + 18, exactly(OVERLAY_TEXT)) > 20 else None)(system.screen()), 10)
    if s.count(ox, oy, ox + 330, oy + 18, exactly((0, 0, 0))) < 2000:
        raise Failure("overlay band is not black")
    system.xdo("key", "F11")
    log("F11: statistics overlay shown and hidden")

    # Enter starts the selected app; the test picture appears.
    system.xdo("mousemove", str(ox + 600), str(oy + 20))
    system.xdo("key", "Return")
    wait_for("the test picture", lambda: stream_matches(system.screen(), ox, oy) > 0.6, 30)
    s = system.screen()
    s.save(os.path.join(system.work, "stream.ppm"))
    orange = square_pixels(s, ox, oy, (255, 80, 0))
    if orange < 20000:
        s.save(os.path.join(system.work, "stream.ppm"))
        raise Failure("the orange square is missing (%d pixels)" % orange)
    log("stream: test picture bands match, orange square present (%d pixels)" % orange)

    # The cursor disc follows the mouse (absolute pointer).
    system.xdo("mousemove", str(ox + 200), str(oy + 300))

    def disc_at_pointer():
        c = disc_centre(system.screen(), ox, oy, 200, 300)
        return c if c and abs(c[0] - 200) <= 1 and abs(c[1] - 300) <= 1 else None
    c = wait_for("the cursor disc at the pointer", disc_at_pointer, 15)
    log("cursor disc centred at (%.1f, %.1f)" % (c[0], c[1]))

    # F8: the locked relative mouse moves the disc by the mouse's motion.
    system.xdo("key", "F8")

    def pointer_centred():
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=system.env,
                             capture_output=True, text=True, check=True).stdout
        where = dict(line.split("=", 1) for line in out.split())
        return (int(where["X"]), int(where["Y"])) == (ox + CLIENT_W // 2, oy + CLIENT_H // 2)
    wait_for("the locked pointer in the centre", pointer_centred, 15)
    system.xdo("mousemove_relative", "--", "30", "-20")

    def disc_moved():
        c = disc_centre(system.screen(), ox, oy, 230, 280)
        return c if c and abs(c[0] - 230) <= 1 and abs(c[1] - 280) <= 1 else None
    c = wait_for("the disc moved by the relative mouse", disc_moved, 15)
    system.xdo("key", "F8")
    log("F8: relative mouse moved the disc to (%.1f, %.1f)" % (c[0], c[1]))

    # A held button turns the square yellow; releasing it turns it back.
    system.xdo("mousedown", "1")
    wait_for("the yellow square", lambda: square_pixels(system.screen(), ox, oy, (255, 255, 0)) > 20000, 15)
    system.xdo("mouseup", "1")
    wait_for("the orange square again", lambda: square_pixels(system.screen(), ox, oy, (255, 80, 0)) > 20000, 15)
    log("held button: square yellow, orange again after release")

    # Focus lost while the button is held (F10 opens the settings dialog):
    # the client releases the button on the host, so the square turns orange
    # although the button is still down.
    system.xdo("mousedown", "1")
    wait_for("the yellow square", lambda: square_pixels(system.screen(), ox, oy, (255, 255, 0)) > 20000, 15)
    system.xdo("key", "F10")
    wait_for("the button released on the host after the focus was lost",
             lambda: square_pixels(system.screen(), ox, oy, (255, 80, 0)) > 5000, 15)
    system.xdo("key", "Escape")
    system.xdo("mouseup", "1")
    wait_for("the picture back in front after the dialog",
             lambda: stream_matches(system.screen(), ox, oy) > 0.6, 15)
    log("focus lost with a button held: button released on the host")

    # Frame rate that the client handles, with the overlay on.
    system.xdo("key", "F11")
    time.sleep(1.0)
    t0 = time.monotonic()
    time.sleep(5.0)
    fps = system.relay.acks_since(t0) / (time.monotonic() - t0)
    log("frame rate handled by the client: %.1f pictures/s (30 asked, 640x480)" % fps)
    system.screen().save(os.path.join(system.work, "overlay.ppm"))
    system.xdo("key", "F11")

    # F9 returns to the list.
    system.xdo("key", "F9")
    wait_for("the home screen after F9",
             lambda: (lambda s: s.get(ox + 30, oy + 125) == ROW_BAR and
                      s.get(ox + CLIENT_W - 2, oy + CLIENT_H - 2) == BACKGROUND)(system.screen()), 15)
    log("F9: back on the app list")

    # F12 quits with exit code 0.
    system.xdo("key", "F12")
    try:
        code = system.client.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure("the client did not end after F12")
    if code != 0:
        raise Failure("the client ended with code %d after F12" % code)
    log("F12: client ended with exit code 0")


# ---- Sound ---------------------------------------------------------------------

RATE = 22050


def record(system, seconds):
    """Records the null sink's monitor as mono 16-bit samples."""
    p = subprocess.Popen(["parec", "-d", "mvsink.monitor", "--rate=%d" % RATE, "--channels=1",
                          "--format=s16le", "--raw"], env=system.env, stdout=subprocess.PIPE)
    data = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        data += os.read(p.stdout.fileno(), 65536)
    p.terminate()
    p.wait(5)
    n = len(data) // 2
    return struct.unpack("<%dh" % n, data[:2 * n])


def power_at(samples, frequency):
    """Goertzel power of one frequency over the samples."""
    k = 2 * math.cos(2 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for v in samples:
        s1, s2 = v + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def tone(samples):
    rms = math.sqrt(sum(v * v for v in samples) / max(1, len(samples)))
    return rms, power_at(samples, 440), power_at(samples, 660)


def run_sound(system):
    if not shutil.which("pulseaudio") or not shutil.which("parec"):
        raise Skip("pulseaudio or parec is missing")
    system.start_pulse()
    system.start_host()
    system.start_client(system.relay.port)
    ox, oy = home_screen_origin(system)
    check_home_screen(system, ox, oy)
    system.xdo("mousemove", str(ox + 600), str(oy + 20))
    system.xdo("key", "Return")
    wait_for("the test picture", lambda: stream_matches(system.screen(), ox, oy) > 0.6, 30)

    time.sleep(1.5)
    rms, p440, p660 = tone(record(system, 2.0))
    log("no key held: rms %.0f, power 440 Hz %.3g, 660 Hz %.3g" % (rms, p440, p660))
    if rms < 100:
        raise Failure("no sound reached the sink")
    if p440 < 20 * p660:
        raise Failure("the tone is not 440 Hz")

    system.xdo("keydown", "a")
    time.sleep(1.5)
    rms, p440, p660 = tone(record(system, 2.0))
    system.xdo("keyup", "a")
    log("key held: rms %.0f, power 440 Hz %.3g, 660 Hz %.3g" % (rms, p440, p660))
    if p660 < 20 * p440:
        raise Failure("the tone is not 660 Hz while a key is held")
    system.xdo("key", "F12")
    system.client.wait(30)
    log("sound: 440 Hz, 660 Hz while a key is held")


def is_pe32(path):
    """Whether the program is a 32-bit x86 Windows program (PE machine 0x14c)."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if len(head) < 64 or head[:2] != b"MZ":
        return False
    pe = struct.unpack_from("<I", head, 60)[0]
    return pe + 6 <= len(head) and struct.unpack_from("<H", head, pe + 4)[0] == 0x14C


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--part", choices=["picture", "sound"], required=True)
    ap.add_argument("--client", required=True, help="MORVALIX.EXE (32-bit, or the 64-bit twin)")
    ap.add_argument("--mvhost", default=os.environ.get("MV_MVHOST", ""), help="the Linux mvhost")
    ap.add_argument("--tree", required=True, help="folder for this test's Wine prefix and display")
    ap.add_argument("--wine-run", required=True, help="tools/wine-run.sh")
    args = ap.parse_args()

    try:
        missing = [t for t in ("xdotool", "import", "Xvfb") if not shutil.which(t)]
        if missing:
            raise Skip("missing tools: " + ", ".join(missing))
        if not os.path.exists(args.client):
            raise Skip("no MORVALIX.EXE at " + args.client)
        wine = "/usr/lib/wine/wine" if is_pe32(args.client) else "/usr/lib/wine/wine64"
        if not os.path.exists(wine):
            raise Skip(wine + " is not installed")
        if not args.mvhost or not os.access(args.mvhost, os.X_OK):
            raise Skip("no Linux mvhost at '%s' (build the native tree first)" % args.mvhost)
    except Skip as e:
        log("SKIP: %s" % e)
        return SKIP

    os.makedirs(args.tree, exist_ok=True)
    for name in ("tree", "client", "mvhost", "wine_run"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    # Logs and screenshots of the last run only.
    for old in os.listdir(args.tree):
        if old.startswith("run-"):
            shutil.rmtree(os.path.join(args.tree, old), ignore_errors=True)
    work = tempfile.mkdtemp(prefix="run-", dir=args.tree)
    system = System(args, work)
    try:
        (run_picture if args.part == "picture" else run_sound)(system)
        log("PASS (logs in %s)" % work)
        return 0
    except Skip as e:
        log("SKIP: %s" % e)
        return SKIP
    except (Failure, subprocess.CalledProcessError) as e:
        log("FAIL: %s (logs and screenshots in %s)" % (e, work))
        return 1
    finally:
        system.stop()


if __name__ == "__main__":
    sys.exit(main())
