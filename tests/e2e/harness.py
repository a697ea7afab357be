"""A private desktop for the client: its own network and mount namespace with
the service's names pointing at a local fake service, a test CA in the trust
store, an X server with a window manager, a session bus with a tray host, and
a default browser that only records what it was asked to open.

Nothing here reaches outside the namespace: the only addresses are loopback
and an address from 192.0.2.0/24 (TEST-NET-1) on a veth pair whose two ends
stay in the namespace.
"""

import json
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

from service import CDN_HOST, SERVICE_DOMAIN, UNTRUSTED_HOST, FakeService

SERVICE_NAMES = (SERVICE_DOMAIN, CDN_HOST)
# Every name the fake service answers to.
SERVED_NAMES = SERVICE_NAMES + (UNTRUSTED_HOST,)
WINDOW_TITLE = "Orvane服务端"
SCREEN = (1600, 1000)
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
NAMESPACE_MARK = "ZUV_E2E_NAMESPACE"


class HarnessError(Exception):
    pass


def run(*args, check=True, timeout=60, **kw):
    try:
        done = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, **kw)
    except subprocess.TimeoutExpired:
        raise HarnessError(f"{' '.join(args)} did not finish in {timeout}s") from None
    if check and done.returncode != 0:
        raise HarnessError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
    return done


def wait_until(predicate, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# -------------------------------------------------------------- namespace
def enter_namespace(argv):
    """Re-runs this program in a new network, mount and PID namespace, unless
    it already runs in one. Everything started inside dies with it."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        return
    if os.geteuid() != 0:
        print("e2e: skipped: needs root (network and mount namespaces, port 443)")
        raise SystemExit(77)
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child",
               "--mount-proc", "--"] + argv
    os.execvpe("unshare", command, env)


def set_up_network():
    run("ip", "link", "set", "lo", "up")
    # The resolver hands out addresses only when a non-loopback address
    # exists (AI_ADDRCONFIG). Both ends of the pair stay here.
    run("ip", "link", "add", "e2e0", "type", "veth", "peer", "name", "e2e1")
    run("ip", "addr", "add", "192.0.2.1/24", "dev", "e2e0")
    run("ip", "link", "set", "e2e0", "up")
    run("ip", "link", "set", "e2e1", "up")


def private_x_sockets():
    # X servers of the namespace get a socket folder of their own, so display
    # numbers never meet those of the machine.
    run("mount", "--make-rprivate", "/")
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix")


def bind_over(source, target):
    run("mount", "--bind", source, target)


def make_certificates(folder):
    """A test CA and a server certificate for the service's names."""
    ca_key, ca_cert = f"{folder}/ca.key", f"{folder}/ca.crt"
    key, csr, cert = f"{folder}/server.key", f"{folder}/server.csr", f"{folder}/server.crt"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_cert, "-days", "2",
        "-subj", "/CN=Orvane E2E Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", f"/CN={SERVICE_NAMES[1]}")
    ext = f"{folder}/server.ext"
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + n for n in SERVED_NAMES) + "\n")
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n")
        f.write("extendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
        "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext)
    return ca_cert, cert, key


# ---------------------------------------------------------------- desktop
class Desktop:
    """The namespace's desktop: service, X server, window manager, bus."""

    def __init__(self, artifacts):
        self.artifacts = artifacts
        self.root = None
        self.service = None
        self.processes = []
        self.display = None
        self.bus_address = None

    def start(self, with_display=True):
        set_up_network()
        private_x_sockets()
        self.root = tempfile.mkdtemp(prefix="zuv-e2e-")
        ca_cert, cert, key = make_certificates(self.root)
        hosts = f"{self.root}/hosts"
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost ip6-localhost\n")
            f.write("127.0.0.1 " + " ".join(SERVED_NAMES) + "\n")
        bind_over(hosts, "/etc/hosts")
        bundle = f"{self.root}/ca-certificates.crt"
        with open(bundle, "w") as out:
            with open(SYSTEM_BUNDLE) as system:
                out.write(system.read())
            with open(ca_cert) as ca:
                out.write("\n" + ca.read())
        bind_over(bundle, SYSTEM_BUNDLE)
        self.certificate = (cert, key)
        # Same names, but from a CA that nobody trusts.
        os.makedirs(f"{self.root}/untrusted")
        self.untrusted_certificate = make_certificates(f"{self.root}/untrusted")[1:]
        self.service = FakeService(cert, key)
        self.service.start()
        if with_display:
            self._start_x()
            self._start_bus()
        return self

    def _spawn(self, name, args, **kw):
        log = open(os.path.join(self.root, f"{name}.log"), "w")
        proc = subprocess.Popen(args, stdout=kw.pop("stdout", log), stderr=log,
                                stdin=subprocess.DEVNULL, env=kw.pop("env", self.env()), **kw)
        self.processes.append(proc)
        return proc

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp", "-noreset", "-dpi", "96"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=open(f"{self.root}/xvfb.log", "w"))
        self.processes.append(xvfb)
        os.close(write_fd)
        # Xvfb writes the number and the line end apart; read up to the end,
        # or a closed pipe fails the server.
        text = b""
        deadline = time.monotonic() + 20
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_fd], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_fd, 64) if ready else b""
            if not chunk:
                break
            text += chunk
        os.close(read_fd)
        number = text.decode().strip() if text.endswith(b"\n") else ""
        if not number:
            raise HarnessError("Xvfb did not start")
        self.display = ":" + number
        self._spawn("openbox", ["openbox", "--sm-disable"])

        def wm_ready():
            out = run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False,
                      env=self.env()).stdout
            return "window id" in out

        if not wait_until(wm_ready, 20):
            raise HarnessError("the window manager did not start")

    def _start_bus(self):
        config = f"{self.root}/bus.conf"
        with open(config, "w") as f:
            f.write(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type>"
                f"<listen>unix:path={self.root}/bus</listen>"
                "<auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
        bus = self._spawn("dbus", ["dbus-daemon", "--config-file", config, "--nofork",
                                   "--print-address=1"], stdout=subprocess.PIPE)
        ready, _, _ = select.select([bus.stdout], [], [], 20)
        line = bus.stdout.readline().decode().strip() if ready else ""
        if not line:
            raise HarnessError("dbus-daemon did not start")
        self.bus_address = line

    def env(self, **extra):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "LANG": "C.UTF-8",
            "HOME": self.root or "/tmp",
        }
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update(extra)
        return env

    def stop(self):
        for proc in reversed(self.processes):
            if proc.poll() is None:
                proc.terminate()
        for proc in reversed(self.processes):
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        if self.service:
            self.service.stop()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)

    # ------------------------------------------------------------- X helpers
    def x(self, *args, check=True):
        return run(*args, check=check, env=self.env())

    def windows(self, title=WINDOW_TITLE, only_visible=False):
        args = ["xdotool", "search"] + (["--onlyvisible"] if only_visible else [])
        out = self.x(*args, "--name", "^" + title + "$", check=False).stdout
        return [int(w) for w in out.split()]

    def window_info(self, window):
        out = self.x("xwininfo", "-id", str(window), check=False).stdout
        info = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            info[key.strip()] = value.strip()
        return {
            "x": int(info.get("Absolute upper-left X", 0)),
            "y": int(info.get("Absolute upper-left Y", 0)),
            "width": int(info.get("Width", 0)),
            "height": int(info.get("Height", 0)),
            "mapped": info.get("Map State") == "IsViewable",
        }

    def active_window(self):
        out = self.x("xdotool", "getactivewindow", check=False).stdout.strip()
        return int(out) if out.isdigit() else None

    def focused_window(self):
        """The top-level window that holds the input focus (GTK keeps it on a
        child window of its own)."""
        out = self.x("xdotool", "getwindowfocus", check=False).stdout.strip()
        return int(out) if out.isdigit() else None

    def capture(self, window):
        """The window's pixels as they are on the screen."""
        done = subprocess.run(["xwd", "-silent", "-id", str(window)], capture_output=True,
                              env=self.env())
        if done.returncode != 0:
            raise HarnessError("xwd failed: " + done.stderr.decode(errors="replace").strip())
        return Image.from_xwd(done.stdout)

    def click(self, x, y):
        # No --sync: it waits for pointer motion, which a second click on the
        # same spot never makes.
        self.x("xdotool", "mousemove", str(x), str(y), "sleep", "0.2", "click", "1")

    def park_pointer(self):
        # Away from the page, so that no hover colour changes what we look for.
        self.x("xdotool", "mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1))


# ----------------------------------------------------------------- images
class Image:
    """A screenshot as RGB rows, enough to find coloured boxes."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels, self.path = width, height, pixels, None

    @classmethod
    def from_xwd(cls, data):
        header = struct.unpack(">25I", data[:100])
        header_size, pixmap_format, depth = header[0], header[2], header[3]
        width, height, byte_order = header[4], header[5], header[7]
        bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
        if pixmap_format != 2 or bits_per_pixel != 32 or depth != 24:
            raise HarnessError(f"unexpected xwd image: format {pixmap_format}, "
                               f"{depth}-bit depth, {bits_per_pixel} bits a pixel")
        offset = header_size + 12 * ncolors
        rows = data[offset:offset + bytes_per_line * height]
        if bytes_per_line != width * 4:
            rows = b"".join(rows[y * bytes_per_line:y * bytes_per_line + width * 4]
                            for y in range(height))
        rgb = bytearray(width * height * 3)
        # 0x00RRGGBB pixels: B G R x in least-significant-first order.
        r, g, b = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = rows[r::4], rows[g::4], rows[b::4]
        return cls(width, height, bytes(rgb))

    def save_png(self, path):
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        stride = self.width * 3
        raw = b"".join(b"\0" + self.pixels[y * stride:(y + 1) * stride]
                       for y in range(self.height))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
        self.path = path

    def box_of(self, colour, region=None):
        """Bounding box (x0, y0, x1, y1) and count of the pixels of exactly
        `colour` (the X server has 24-bit colour, so fills are exact)."""
        x0, y0, x1, y1 = region or (0, 0, self.width, self.height)
        needle = bytes(colour)
        left = top = right = bottom = None
        count = 0
        for y in range(y0, y1):
            row = self.pixels[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            first = row.find(needle)
            while first != -1 and first % 3:
                first = row.find(needle, first + 1)
            if first == -1:
                continue
            last = row.rfind(needle)
            while last % 3:
                last = row.rfind(needle, 0, last + 2)
            count += row.count(needle)
            left = first // 3 if left is None else min(left, first // 3)
            right = last // 3 if right is None else max(right, last // 3)
            top = y if top is None else top
            bottom = y
        if count == 0:
            return None, 0
        return (x0 + left, top, x0 + right, bottom), count

    def fraction_of(self, colour):
        return self.box_of(colour)[1] / float(self.width * self.height)


# ---------------------------------------------------------------- tray host
class TrayHost:
    """The test tray host tool, driven line by line over its standard input."""

    def __init__(self, desktop, tool):
        self.proc = subprocess.Popen(
            [tool, "--address", desktop.bus_address], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=open(f"{desktop.root}/tray-host.log", "a"),
            env=desktop.env(), text=True, bufsize=1)
        ready = self._read(10)
        if not ready.get("ready"):
            raise HarnessError(f"tray-host did not start: {ready}")

    def _read(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else ""
        if not line:
            raise HarnessError("tray-host gave no answer")
        return json.loads(line)

    def command(self, line, timeout=15):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self._read(timeout)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


# -------------------------------------------------------------------- client
# What the recording handlers take: the browser and mail program's schemes,
# and what else a desktop hands to a program (a folder, a network share, an
# installed program's own scheme).
BROWSER_SCHEMES = ("http", "https", "mailto", "tel")
OTHER_SCHEMES = ("file", "smb", "x-orvane-e2e")
OTHER_TYPES = ("inode/directory", "text/plain")


class Client:
    """One run of the client with a home of its own, a recording browser and
    a recording handler for everything else."""

    def __init__(self, desktop, executable, name, extra_env=None, prefix=()):
        self.desktop = desktop
        self.home = tempfile.mkdtemp(prefix=f"home-{name}-", dir=desktop.root)
        self.record = os.path.join(self.home, "opened.txt")
        self.other_record = os.path.join(self.home, "opened-elsewhere.txt")
        self._install_handlers()
        dirs = {k: os.path.join(self.home, v) for k, v in (
            ("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
            ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"),
            ("XDG_RUNTIME_DIR", "run"))}
        for d in dirs.values():
            os.makedirs(d, mode=0o700, exist_ok=True)
        env = desktop.env(HOME=self.home, **dirs)
        env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share"
        env["XDG_CONFIG_DIRS"] = "/etc/xdg"
        env.update(extra_env or {})
        self.stdout_path = os.path.join(desktop.artifacts, f"{name}.stdout.txt")
        self.stderr_path = os.path.join(desktop.artifacts, f"{name}.stderr.txt")
        # A process group of its own, which the programs it launches stay in.
        self.proc = subprocess.Popen(
            list(prefix) + [executable], env=env, stdin=subprocess.DEVNULL,
            stdout=open(self.stdout_path, "w"), stderr=open(self.stderr_path, "w"),
            cwd=self.home, process_group=0)
        self.window = None

    def _install_handlers(self):
        apps = os.path.join(self.home, ".local/share/applications")
        config = os.path.join(self.home, ".config")
        os.makedirs(apps, exist_ok=True)
        os.makedirs(config, exist_ok=True)
        defaults = {}
        for name, record, types in (
                ("e2e-browser", self.record, [f"x-scheme-handler/{s}" for s in BROWSER_SCHEMES]),
                ("e2e-elsewhere", self.other_record,
                 [f"x-scheme-handler/{s}" for s in OTHER_SCHEMES] + list(OTHER_TYPES))):
            recorder = os.path.join(self.home, f"{name}.sh")
            with open(recorder, "w") as f:
                f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + record + "\n")
            os.chmod(recorder, 0o755)
            with open(os.path.join(apps, f"{name}.desktop"), "w") as f:
                f.write(f"[Desktop Entry]\nType=Application\nName={name}\nNoDisplay=true\n"
                        f"Exec={recorder} %u\nMimeType=" + "".join(f"{t};" for t in types) + "\n")
            defaults.update((t, f"{name}.desktop") for t in types)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t, entry in defaults.items():
                f.write(f"{t}={entry}\n")

    def opened(self):
        """What the browser or mail program was asked to open, in order."""
        return self._read_record(self.record)

    def opened_elsewhere(self):
        """What any other program was asked to open."""
        return self._read_record(self.other_record)

    @staticmethod
    def _read_record(path):
        try:
            with open(path) as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_opened(self, url, timeout=10, count=1):
        return wait_until(lambda: self.opened().count(url) >= count, timeout)

    def launches_running(self):
        """Whether a program the client launched (a recording handler) still
        runs: a process of the client's group, other than the client and the
        web engine's. (A launched program is not the client's child: it is
        handed to init.)"""
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == self.proc.pid:
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue  # ended meanwhile
            name = stat[stat.find("(") + 1:stat.rfind(")")]
            state, _, group = stat[stat.rfind(")") + 2:].split()[:3]
            if int(group) == self.proc.pid and state not in "ZX" and not name.startswith("WebKit"):
                return True
        return False

    def find_window(self, timeout=30):
        def found():
            if self.proc.poll() is not None:
                raise HarnessError(f"the client ended with {self.proc.returncode}: "
                                   + self.stderr().strip()[-500:])
            ids = self.desktop.windows()
            return ids
        ids = wait_until(found, timeout)
        if not ids:
            raise HarnessError("no window titled " + WINDOW_TITLE)
        # GTK may add windows of its own; the main window is the big one.
        self.window = max(ids, key=lambda w: self.desktop.window_info(w)["width"])
        return self.window

    def info(self):
        return self.desktop.window_info(self.window)

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def capture(self):
        if not self.info()["mapped"]:
            raise HarnessError("the window is not mapped")
        return self.desktop.capture(self.window)

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            began = time.monotonic()
            self.proc.send_signal(signal.SIGTERM)
            if self.wait_exit(10) is None:
                self.proc.kill()
                self.proc.wait()
            if os.environ.get("E2E_DEBUG"):
                print(f"  stop took {time.monotonic() - began:.1f}s, exit {self.proc.returncode}")
        shutil.rmtree(self.home, ignore_errors=True)
