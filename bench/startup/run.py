#!/usr/bin/env python3
"""Start-up time and memory of the client beside a minimal WebKitGTK program
and Chromium in --app mode, all on the same shell page.

Start-up is the time from exec until the page's script has run. The script's
first act is the update check, an HTTPS request to the CDN host; every run
happens in a private network and mount namespace whose /etc/hosts points the
service's hosts at 127.0.0.1, where a plain TCP listener takes the time of the
first accepted connection (the attempt alone shows the script ran; no TLS is
spoken and the connection is held open, so every page stays in the same
"checking" state). The TLS ClientHello's server name is read afterwards to
confirm the connection was the update check.

Memory, 2 s after that moment, over the program and every process it started
(not Xvfb, openbox, the session bus or services the bus started):
  PSS  the kernel's proportional set size, summed. Pages of shared libraries
       are split among every process on the machine that maps them, so on a
       machine where other WebKit programs run it swings by tens of MiB.
  own  each physical page mapped by the group counted once (from pagemap):
       the PSS the group would sum to alone. Steady to a few MiB.

One warm-up run of each program, then rounds that alternate the programs
(rotating who goes first), each run with a fresh HOME, XDG folders and
Chromium profile; everything a run started is killed before the next.
Medians are printed as one table, with ratios to (a) and (b).

Rows: the client; (a) minimal_webview with the engine's defaults; the same
with compositing off; the same with the settings the client chooses
(--client-settings); (b) Chromium --app. --extra adds single-knob variants.

The page is the one the client carries: dump_asset takes it out of the
built asset table, and the other programs open that copy as a file.

Needs root (for the namespaces), Xvfb, openbox, dbus-daemon, iproute2 and
chromium. Build first, from the repository's root:
  cmake -S . -B build -G Ninja && cmake --build build
Run (about five minutes on a quiet machine):
  python3 bench/startup/run.py [--build build] [--rounds 7] [--json FILE]
"""

import argparse
import ctypes
import itertools
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
NS_MARK = "STARTUP_BENCH_IN_NAMESPACE"
WORK = "/tmp/startup-bench"  # on a tmpfs private to the namespace
DISPLAY = ":7"
WINDOW = (1280, 820)
CALM = [101.0, 0.0]  # CPU pressure to wait for before a run, and for how long at most

# What root needs to start Chromium at all, and what keeps it from talking
# to anything but the page; everything else stays at its defaults.
CHROMIUM_FLAGS = [
    "--no-sandbox",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--window-size=%d,%d" % WINDOW,
]


class Program:
    def __init__(self, key, title, argv_for_run, env=None):
        self.key = key
        self.title = title
        self.argv_for_run = argv_for_run  # run dir -> argv
        self.env = env or {}
        self.samples = []  # what one_run returns


def log(message):
    print(message, file=sys.stderr, flush=True)


def die(message):
    log("run.py: " + message)
    sys.exit(1)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_pressure():
    """Share of the last 10 s in which some runnable task waited for a CPU."""
    try:
        with open("/proc/pressure/cpu") as f:
            return float(f.readline().split()[1].split("=")[1])
    except (OSError, IndexError, ValueError):
        return float("nan")


def cmake_cache(build, name, default):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return default


# --- the namespace -----------------------------------------------------------


def sh(*argv):
    subprocess.run(argv, check=True)


def set_up_namespace(hosts, build):
    # A private /tmp keeps X sockets, lock files and every run's home apart
    # from the rest of the machine. A build folder under /tmp (a fresh clone
    # there, say) is carried over: held open before /tmp is covered, then
    # mounted at its own path again.
    build_folder = os.open(build, os.O_PATH | os.O_DIRECTORY)
    sh("mount", "-t", "tmpfs", "-o", "mode=1777", "startup-bench", "/tmp")
    if os.path.realpath(build).startswith("/tmp/"):
        os.makedirs(build)
        sh("mount", "--no-canonicalize", "--bind",
           "/proc/%d/fd/%d" % (os.getpid(), build_folder), build)
    os.close(build_folder)
    os.makedirs(WORK)
    os.makedirs("/tmp/.X11-unix", mode=0o1777)
    os.chmod("/tmp/.X11-unix", 0o1777)
    sh("ip", "link", "set", "lo", "up")
    # Name resolution with AI_ADDRCONFIG wants an IPv4 address besides the
    # loopback one; a veth pair inside the namespace carries it and leads
    # nowhere.
    sh("ip", "link", "add", "bench0", "type", "veth", "peer", "name", "bench1")
    sh("ip", "addr", "add", "192.0.2.1/24", "dev", "bench0")
    sh("ip", "link", "set", "bench0", "up")
    sh("ip", "link", "set", "bench1", "up")
    hosts_file = os.path.join(WORK, "hosts")
    with open(hosts_file, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost ip6-localhost\n")
        f.write("127.0.0.1 %s\n" % " ".join(hosts))
    sh("mount", "--bind", hosts_file, "/etc/hosts")


def start_desktop():
    """Xvfb, a session bus and openbox, shared by every run."""
    null = subprocess.DEVNULL
    started = []

    def fail(message):
        # The namespace lives on while anything in it runs.
        for process in started:
            process.kill()
            process.wait()
        die(message)

    xvfb = subprocess.Popen(
        ["Xvfb", DISPLAY, "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
        stdout=null, stderr=open(os.path.join(WORK, "xvfb.log"), "w"))
    started.append(xvfb)
    socket_path = "/tmp/.X11-unix/X" + DISPLAY[1:]
    deadline = time.monotonic() + 15
    while not os.path.exists(socket_path):
        if time.monotonic() > deadline or xvfb.poll() is not None:
            fail("Xvfb did not start (see %s/xvfb.log)" % WORK)
        time.sleep(0.05)
    bus_path = os.path.join(WORK, "bus")
    bus = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile",
         "--address=unix:path=" + bus_path, "--print-address=1"],
        stdout=subprocess.PIPE, stderr=null)
    started.append(bus)
    address = bus.stdout.readline().decode().strip()
    if not address:
        fail("dbus-daemon did not start")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": DISPLAY,
           "DBUS_SESSION_BUS_ADDRESS": address, "HOME": WORK, "LANG": "C.UTF-8"}
    wm = subprocess.Popen(["openbox"], env=env, stdout=null, stderr=null)
    started.append(wm)
    time.sleep(1.0)
    if wm.poll() is not None:
        fail("openbox did not start")
    return started, env


# --- processes ---------------------------------------------------------------


def process_table():
    """pid -> parent pid for every process we can see."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        parents[int(name)] = int(fields[1])
    return parents


def descendants(root, parents, skip=()):
    children = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            if child in skip:
                continue
            found.append(child)
            todo.append(child)
    return found


def bus_activated(pid):
    """A service that the session bus (or the accessibility bus it starts)
    launched on request, such as the accessibility registry: part of the
    desktop, not of the program that happened to ask first."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            environment = b"\0" + f.read()
    except OSError:
        return False
    return (b"\0DBUS_STARTER_ADDRESS=" in environment or
            b"\0DBUS_STARTER_BUS_TYPE=" in environment)


def run_processes(infra, everything=False):
    """Everything this harness started except the shared desktop. The harness
    is a child subreaper, so processes that a program detached (double forks)
    come back to it and still count; so do services the bus started, which
    are told apart by the bus's starter variables."""
    parents = process_table()
    if everything:
        return descendants(os.getpid(), parents, skip=set(infra))
    skip = set(infra)
    for pid in descendants(os.getpid(), parents, skip=skip):
        if bus_activated(pid):
            skip.add(pid)
    return descendants(os.getpid(), parents, skip=skip)


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


PRESENT = bytes(1 if byte & 0x80 else 0 for byte in range(256))
PFN_MASK = (1 << 55) - 1


def resident_ranges(pid):
    ranges, current = [], None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split(" ", 1)[0]
            if "-" in head and not head.endswith(":"):
                start, end = head.split("-")
                current = (int(start, 16), int(end, 16))
            elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def unique_pages(pids):
    """The physical pages mapped by any of `pids`, each counted once: the PSS
    that the group would sum to if nothing else on the machine shared its
    libraries. Kernel PSS drifts with whatever else maps the same library
    pages (other WebKit programs on a busy machine); this does not."""
    frames = set()
    for pid in pids:
        try:
            ranges = resident_ranges(pid)
            fd = os.open("/proc/%d/pagemap" % pid, os.O_RDONLY)
        except OSError:
            continue
        try:
            for start, end in ranges:
                data = os.pread(fd, (end - start) // 4096 * 8, start // 4096 * 8)
                # Bit 63 of an entry (the top bit of its last byte) says present.
                present = data[7::8].translate(PRESENT)
                entries = memoryview(data).cast("Q")
                frames.update(e & PFN_MASK for e in itertools.compress(entries, present))
        except OSError:
            pass
        finally:
            os.close(fd)
    frames.discard(0)
    return len(frames) * 4096


def kind_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            # Chromium rewrites its command line into one space-separated text.
            argv = f.read().decode(errors="replace").replace("\0", " ").split()
    except OSError:
        return "gone"
    if not argv:
        return "zombie"
    exe = os.path.basename(argv[0])
    if "WebKitWebProcess" in exe:
        return "web"
    if "WebKitNetworkProcess" in exe:
        return "network"
    if "WebKitGPUProcess" in exe:
        return "gpu"
    for arg in argv[1:]:
        if arg.startswith("--type="):
            kind = arg[len("--type="):]
            if kind == "utility":
                for a in argv:
                    if a.startswith("--utility-sub-type="):
                        return "utility:" + a.split("=", 1)[1].split(".")[-1]
            return {"renderer": "web", "gpu-process": "gpu"}.get(kind, kind)
    if exe in ("bwrap", "xdg-dbus-proxy"):
        return exe
    return "main"


def started_ms(pid, exec_ns):
    """When `pid` started, in ms after `exec_ns` (CLOCK_MONOTONIC), to the
    kernel's 10 ms tick."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    ticks = int(stat[stat.rindex(")") + 2:].split()[19])  # field 22, starttime
    boot_offset = time.clock_gettime_ns(time.CLOCK_BOOTTIME) - time.monotonic_ns()
    return (ticks * 1e9 / os.sysconf("SC_CLK_TCK") - boot_offset - exec_ns) / 1e6


def measure(infra, exec_ns):
    by_kind, spawned = {}, {}
    total = 0
    pids = run_processes(infra)
    for pid in pids:
        kb = pss_kb(pid)
        kind = kind_of(pid)
        by_kind[kind] = by_kind.get(kind, 0) + kb
        total += kb
        at = started_ms(pid, exec_ns)
        if at is not None and (kind not in spawned or at < spawned[kind]):
            spawned[kind] = at
    return total, by_kind, unique_pages(pids) // 1024, spawned


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def kill_run(infra, everything=False):
    deadline = time.monotonic() + 10
    while True:
        reap()
        pids = run_processes(infra, everything)
        if not pids:
            return
        if time.monotonic() > deadline:
            die("processes that will not die: %s" % pids)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


def launch(argv, env, cwd, log_path):
    """Fork and exec; returns (pid, exec moment in ns of CLOCK_MONOTONIC)."""
    read_end, write_end = os.pipe()  # both close on exec
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            out = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(out, 1)
            os.dup2(out, 2)
            null = os.open("/dev/null", os.O_RDONLY)
            os.dup2(null, 0)
            os.chdir(cwd)
            for number in (signal.SIGPIPE, signal.SIGINT):
                signal.signal(number, signal.SIG_DFL)
            os.write(write_end, b"%d" % time.monotonic_ns())
            os.execve(argv[0], argv, env)
        except BaseException as error:  # noqa: B036 - the child must not return
            os.write(write_end, (" exec failed: %s" % error).encode())
        os._exit(127)
    os.close(write_end)
    data = b""
    while True:
        chunk = os.read(read_end, 4096)
        if not chunk:
            break
        data += chunk
    os.close(read_end)
    text = data.decode()
    if " " in text or not text:
        die("cannot start %s:%s" % (argv[0], text.partition(" ")[2]))
    return pid, int(text)


def server_name(data):
    """The host name in a TLS ClientHello, or None."""
    try:
        if len(data) < 5 or data[0] != 0x16:
            return None
        at = 5
        if data[at] != 1:
            return None
        at += 4 + 2 + 32
        at += 1 + data[at]
        at += 2 + int.from_bytes(data[at:at + 2], "big")
        at += 1 + data[at]
        end = at + 2 + int.from_bytes(data[at:at + 2], "big")
        at += 2
        while at + 4 <= end:
            kind = int.from_bytes(data[at:at + 2], "big")
            size = int.from_bytes(data[at + 2:at + 4], "big")
            if kind == 0:
                name_size = int.from_bytes(data[at + 7:at + 9], "big")
                return data[at + 9:at + 9 + name_size].decode(errors="replace")
            at += 4 + size
    except (IndexError, ValueError):
        pass
    return None


def dump_processes(infra, directory):
    os.makedirs(directory, exist_ok=True)
    for pid in run_processes(infra):
        try:
            with open("/proc/%d/smaps" % pid) as f:
                smaps = f.read()
        except OSError:
            continue
        with open(os.path.join(directory, "%d-%s.smaps" % (pid, kind_of(pid).replace(":", "-"))),
                  "w") as f:
            f.write(smaps)


def wait_for_calm(threshold, longest):
    """On a machine shared with builds, start a run only once the CPU
    pressure has dropped below `threshold` percent, or after `longest` s."""
    deadline = time.monotonic() + longest
    while cpu_pressure() >= threshold and time.monotonic() < deadline:
        time.sleep(1)


def one_run(program, number, listener, base_env, infra, settle, timeout, dump=None):
    run_dir = os.path.join(WORK, "run-%02d-%s" % (number, program.key))
    home = os.path.join(run_dir, "home")
    env = dict(base_env)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_RUNTIME_DIR": os.path.join(run_dir, "runtime"),
    })
    for key in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
        os.makedirs(env[key])
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env.update(program.env)

    # Connections left over from the run before do not count.
    listener.setblocking(False)
    while True:
        try:
            listener.accept()[0].close()
        except BlockingIOError:
            break

    argv = program.argv_for_run(run_dir)
    wait_for_calm(CALM[0], CALM[1])
    pressure_before = cpu_pressure()
    pid, started = launch(argv, env, home, os.path.join(run_dir, "output.log"))
    held = []
    signalled = None
    deadline = started + int(timeout * 1e9)
    while signalled is None:
        ready, _, _ = select.select([listener], [], [], 0.1)
        if ready:
            now = time.monotonic_ns()
            try:
                held.append(listener.accept()[0])
                signalled = now
                break
            except BlockingIOError:
                continue
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            kill_run(infra)
            die("%s ended before its page ran (output in %s/output.log)" %
                (program.title, run_dir))
        if time.monotonic_ns() > deadline:
            kill_run(infra)
            die("%s: no connection within %ss (output in %s/output.log)" %
                (program.title, timeout, run_dir))

    # Hold every connection open while the program settles.
    until = signalled + int(settle * 1e9)
    while True:
        left = (until - time.monotonic_ns()) / 1e9
        if left <= 0:
            break
        ready, _, _ = select.select([listener], [], [], left)
        if ready:
            try:
                held.append(listener.accept()[0])
            except BlockingIOError:
                pass
    pss, by_kind, unique, spawned = measure(infra, started)
    pressure = cpu_pressure()
    if dump:
        dump_processes(infra, os.path.join(dump, "%02d-%s" % (number, program.key)))

    held[0].setblocking(False)
    try:
        sni = server_name(held[0].recv(16384))
    except BlockingIOError:
        sni = None
    kill_run(infra)
    for connection in held:
        connection.close()
    shutil.rmtree(run_dir, ignore_errors=True)
    return {"ms": (signalled - started) / 1e6, "pss_kb": pss, "unique_kb": unique,
            "pss_by_process_kb": by_kind, "spawned_ms": spawned, "first_host": sni,
            "cpu_pressure": pressure, "cpu_pressure_before": pressure_before}


# --- report ------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else float("nan")


def summarise(program):
    samples = program.samples
    kinds = sorted({k for s in samples for k in s["pss_by_process_kb"]})
    return {
        "ms": median([s["ms"] for s in samples]),
        "pss": median([s["pss_kb"] for s in samples]) / 1024,
        "unique": median([s["unique_kb"] for s in samples]) / 1024,
        "parts": {k: median([s["pss_by_process_kb"].get(k, 0) for s in samples]) / 1024
                  for k in kinds},
        "ms_range": (min(s["ms"] for s in samples), max(s["ms"] for s in samples)),
        "best": min(s["ms"] for s in samples),
        "spawned": {k: median([s["spawned_ms"][k] for s in samples if k in s["spawned_ms"]])
                    for k in kinds if k != "main"},
    }


def report(programs, expected_host, loads, rounds, warm_up, settle, nice):
    stats = {p.key: summarise(p) for p in programs}
    refs = [ref for ref in ("a", "b") if ref in stats]

    def ratios(key, field):
        return "".join(" %9.2f" % (stats[key][field] / stats[ref][field]) for ref in refs)

    def paired(key, ref):
        """Median over rounds of the time ratio within a round: load on a busy
        machine comes in phases longer than one run, so runs of one round
        share it."""
        mine = {s["round"]: s["ms"] for s in by_key[key].samples}
        theirs = {s["round"]: s["ms"] for s in by_key[ref].samples}
        return median([mine[r] / theirs[r] for r in mine if r in theirs])

    by_key = {p.key: p for p in programs}

    print()
    print("Start-up: exec to the page's first request (its script has run). Memory %gs later:"
          % settle)
    print("PSS summed over the program and every process it started; 'own' counts each "
          "physical page of the group once")
    print("(PSS as if nothing else shared its libraries). Median of %d alternating rounds "
          "%s; nice %d." % (rounds, "after a warm-up" if warm_up else "without a warm-up",
                            nice))
    print("'paired': median over rounds of the time ratio between runs of the same round.")
    pressures = [s["cpu_pressure_before"] for p in programs for s in p.samples]
    print("Each run waited for CPU pressure below %g%% (at most %gs); at the runs' starts it "
          "was %.0f-%.0f%%, median %.0f%%." % (CALM[0], CALM[1], min(pressures), max(pressures),
                                              median(pressures)))
    print("Load average at start %s, at end %s; %d CPUs." % (loads[0], loads[1], os.cpu_count()))
    print()
    header = "%-34s %8s %8s %8s %8s" % ("program", "start ms", "best ms", "PSS MiB", "own MiB")
    for what in ("time", "paired", "PSS", "own"):
        header += " |" + "".join(" %9s" % ("%s/(%s)" % (what, ref)) for ref in refs)
    print(header)
    print("-" * len(header))
    for p in programs:
        st = stats[p.key]
        print("%-34s %8.0f %8.0f %8.1f %8.1f |%s |%s |%s |%s" % (
            p.title, st["ms"], st["best"], st["pss"], st["unique"], ratios(p.key, "ms"),
            "".join(" %9.2f" % paired(p.key, ref) for ref in refs),
            ratios(p.key, "pss"), ratios(p.key, "unique")))
    print()
    print("PSS by process kind (MiB), start-up range (ms), and when each kind of process first")
    print("started (ms after exec, to the kernel's 10 ms tick); medians:")
    for p in programs:
        st = stats[p.key]
        parts = ", ".join("%s %.0f" % (k, v) for k, v in
                          sorted(st["parts"].items(), key=lambda kv: -kv[1]) if v >= 0.5)
        spawned = ", ".join("%s %.0f" % (k, v) for k, v in
                            sorted(st["spawned"].items(), key=lambda kv: kv[1]))
        print("  %-34s %s;  %.0f-%.0f ms" % (p.title, parts, *st["ms_range"]))
        if spawned:
            print("  %-34s started: %s" % ("", spawned))
    print()
    hosts = {p.key: sorted({str(s["first_host"]) for s in p.samples}) for p in programs}
    odd = {k: v for k, v in hosts.items() if v != [expected_host]}
    print("First connection named %s in every run." % expected_host if not odd else
          "First connection named something else: %s" % odd)

    if "ours" in stats:
        print()
        for ref, target in (("a", 0.85), ("b", 0.65), ("same", 1.05)):
            if ref in stats:
                value = paired("ours", ref)
                print("%-40s %5.2f  target <= %.2f  %s" % (
                    "client time / %s, paired" % {"a": "(a)", "b": "(b)",
                                                  "same": "minimal, same settings"}[ref],
                    value, target,
                    "met" if value <= target else "NOT met"))
        checks = []
        if "a" in stats:
            checks += [("client time / (a)", "ms", "a", 0.85),
                       ("client PSS / (a)", "pss", "a", 0.65),
                       ("client own / (a)", "unique", "a", 0.65)]
        if "b" in stats:
            checks += [("client time / (b)", "ms", "b", 0.65),
                       ("client PSS / (b)", "pss", "b", 0.62),
                       ("client own / (b)", "unique", "b", 0.62)]
        if "same" in stats:
            checks += [("client time / minimal, same settings", "ms", "same", 1.05),
                       ("client PSS / minimal, same settings", "pss", "same", 1.05),
                       ("client own / minimal, same settings", "unique", "same", 1.05)]
        for name, field, ref, target in checks:
            value = stats["ours"][field] / stats[ref][field]
            print("%-40s %5.2f  target <= %.2f  %s" % (
                name, value, target, "met" if value <= target else "NOT met"))
    return {p.key: dict(stats[p.key], runs=p.samples) for p in programs}


# --- main --------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--no-warm-up", action="store_true",
                        help="no warm-up run of each program before the rounds")
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds from the page's script to the memory reading")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--only", default="",
                        help="comma-separated program keys (ours,a,a-nocomp,same,b)")
    parser.add_argument("--extra", action="store_true",
                        help="also single-setting variants of the minimal program")
    parser.add_argument("--json", help="write medians and every run here (not under /tmp, "
                        "which is private to the run)")
    parser.add_argument("--dump", help="save every process's smaps at the memory reading "
                        "into this folder (not under /tmp)")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--calm", type=float, default=25.0,
                        help="before each run wait until the 10 s CPU pressure is below this "
                        "percentage (101 turns waiting off)")
    parser.add_argument("--calm-wait", type=float, default=90.0,
                        help="longest wait for --calm, seconds")
    parser.add_argument("--nice", type=int, default=-10,
                        help="niceness of the desktop and every program, so that other work "
                        "on a busy machine disturbs the timing less")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    CALM[:] = [args.calm, args.calm_wait]
    client = os.path.join(build, "bin", "zuv-cloud-desktop")
    minimal = os.path.join(build, "bin", "minimal_webview")
    dump_asset = os.path.join(build, "bin", "dump_asset")
    if os.environ.get(NS_MARK) != "1":
        if os.geteuid() != 0:
            log("run.py: skipped: needs root for the network and mount namespace")
            sys.exit(77)  # what ctest counts as skipped
        env = dict(os.environ, **{NS_MARK: "1"})
        argv = ["unshare", "--net", "--mount", "--propagation", "private",
                sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
        os.execvpe("unshare", argv, env)

    page = os.path.join(WORK, "shell", "index.html")  # written once /tmp is private
    url = "file://" + page

    programs = [
        Program("ours", "client (zuv-cloud-desktop)", lambda run: [client]),
        Program("a", "(a) minimal, engine defaults", lambda run: [minimal, url]),
        Program("a-nocomp", "minimal, compositing off",
                lambda run: [minimal, "--accel=never", url]),
        Program("same", "minimal, the client's settings",
                lambda run: [minimal, "--client-settings", url]),
        Program("b", "(b) chromium --app",
                lambda run: [args.chromium, "--app=" + url,
                             "--user-data-dir=" + os.path.join(run, "chromium")] +
                CHROMIUM_FLAGS),
    ]
    if args.extra:
        programs += [
            Program("a-viewer", "minimal, document-viewer cache",
                    lambda run: [minimal, "--cache=viewer", url]),
            Program("same-comp", "minimal, client settings + compositing",
                    lambda run: [minimal, "--client-settings", "--accel=always", url]),
            # Engine knobs outside the settings API, to tell where time goes.
            Program("same-softpipe", "minimal, client settings, softpipe",
                    lambda run: [minimal, "--client-settings", url],
                    env={"GALLIUM_DRIVER": "softpipe"}),
            Program("same-nodmabuf", "minimal, client settings, no DMA-BUF",
                    lambda run: [minimal, "--client-settings", url],
                    env={"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
        ]
    if args.only:
        keep = args.only.split(",")
        programs = [p for p in programs if p.key in keep]
        if not programs:
            die("--only names no program")
    for path in [dump_asset] + [p.argv_for_run(WORK)[0] for p in programs]:
        if not os.path.exists(path):
            die("missing %s (build first; see the top of this file)" % path)
    page_bytes = subprocess.run([dump_asset, "/index.html"], check=True,
                                stdout=subprocess.PIPE).stdout
    hosts = [cmake_cache(build, "CDN_HOST", "cdn.orvane.com"),
             cmake_cache(build, "SERVICE_DOMAIN", "orvane.com")]
    check = re.search(r"CHECK_BASE\s*=\s*'https://([^/']+)", page_bytes.decode("utf-8"))
    expected_host = check.group(1) if check else hosts[0]
    if expected_host not in hosts:
        hosts.append(expected_host)

    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        die("cannot become a child subreaper")

    os.setpriority(os.PRIO_PROCESS, 0, args.nice)  # inherited by everything started below
    set_up_namespace(hosts, build)
    os.makedirs(os.path.dirname(page))
    with open(page, "wb") as f:
        f.write(page_bytes)
    desktop, base_env = start_desktop()
    infra = [p.pid for p in desktop]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 443))
    listener.listen(64)

    loads = [loadavg() + ", cpu pressure %.0f%%" % cpu_pressure(), None]
    log("load average %s; hosts %s -> 127.0.0.1; chromium flags: %s" % (
        loads[0], " ".join(hosts), " ".join(CHROMIUM_FLAGS)))
    number = 0
    try:
        for p in programs if not args.no_warm_up else []:
            number += 1
            sample = one_run(p, number, listener, base_env, infra, args.settle, args.timeout,
                             args.dump)
            log("warm-up  %-34s %7.0f ms %7.1f MiB PSS %7.1f MiB own  %s" % (
                p.title, sample["ms"], sample["pss_kb"] / 1024, sample["unique_kb"] / 1024,
                sample["first_host"]))
        for round_number in range(args.rounds):
            shift = round_number % len(programs)
            for p in programs[shift:] + programs[:shift]:
                number += 1
                sample = one_run(p, number, listener, base_env, infra, args.settle,
                                 args.timeout, args.dump)
                p.samples.append(sample)
                sample["round"] = round_number
                log("round %d  %-34s %7.0f ms %7.1f MiB PSS %7.1f MiB own  load %s  "
                    "cpu pressure %.0f%% before, %.0f%% after" % (
                        round_number + 1, p.title, sample["ms"], sample["pss_kb"] / 1024,
                        sample["unique_kb"] / 1024, loadavg(), sample["cpu_pressure_before"],
                        sample["cpu_pressure"]))
    finally:
        kill_run(infra, everything=True)
        for process in reversed(desktop):
            process.kill()
            process.wait()
    loads[1] = loadavg() + ", cpu pressure %.0f%%" % cpu_pressure()
    result = report(programs, expected_host, loads, args.rounds, not args.no_warm_up,
                    args.settle, args.nice)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"load": loads, "chromium_flags": CHROMIUM_FLAGS, "programs": result}, f,
                      indent=1)


if __name__ == "__main__":
    main()
