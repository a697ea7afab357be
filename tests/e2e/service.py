"""The fake Orvane service: console, download centre, installer and update
check on 127.0.0.1:443, over TLS with a certificate from the run's test CA;
and, under a name of its own, a host that is not the service's.

The update check answers by the current mode; every request is logged so a
test can see what the client asked for and in which order.
"""

import http.server
import json
import os
import select
import socketserver
import ssl
import threading
import time
import urllib.parse


def build_setting(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"e2e: {name} is not set: run the scenarios through ctest, "
                         "which passes the build's settings")
    return value


# The service is the build's: its hosts come from the build settings.
SERVICE_DOMAIN = build_setting("SERVICE_DOMAIN")
CDN_HOST = build_setting("CDN_HOST")
# A domain that is not the service's, whatever the build's: "not-" before the
# service's domain keeps it off that domain and off every subdomain of it.
OUTSIDE_DOMAIN = "not-" + SERVICE_DOMAIN

# Replies of /api/client/check.php by mode. "slow" and "broken" are handled
# in the handler; "down" closes the listening socket altogether.
NO_UPDATE = {"code": 1, "data": {"has_update": False, "force_update": False}}


def update_reply(force, **latest):
    release = {
        "version_name": "1.2.0",
        "changelog": "修复若干问题\n提升稳定性",
        "platform": "",
        "channel": "",
    }
    release.update(latest)
    return {"code": 1, "data": {"has_update": True, "force_update": force, "latest": release}}


CHECK_REPLIES = {
    "none": NO_UPDATE,
    "optional": update_reply(False),
    "forced": update_reply(True),
}

# "slow" holds the check unanswered until the client gives up on it and
# closes the connection, which the log shows as a CLOSE of the check (a
# request that is held no longer than this is answered after all).
HOLD_LIMIT_SECONDS = 120

# Each page has a background of its own, so a screenshot tells which one the
# window shows.
CONSOLE_COLOUR = (0x1E, 0x7A, 0x3C)
DOWNLOAD_CENTRE_COLOUR = (0x6A, 0x1B, 0x9A)

# A host that is not the service's, served here too so that a test sees every
# request the client makes to it: the policy never lets it into the window,
# but a page of the service may frame it.
UNTRUSTED_HOST = "embed." + OUTSIDE_DOMAIN
FRAME_PATH = "/e2e/frame"
FRAME_COLOUR = (0x0D, 0x47, 0xA1)
FRAME_TOP_LINK_COLOUR = (0xFF, 0xB3, 0x00)
FRAME_TOP_LINK_URL = f"https://{UNTRUSTED_HOST}/e2e/top-from-frame"
UNTRUSTED_COLOUR = (0xB7, 0x1C, 0x1C)


def frame_page():
    """The framed page: a link that targets the top frame, and, on its first
    load, a navigation of the frame itself."""
    link = ("<a target='_top' href='%s' style='display:block;position:fixed;left:40px;top:100px;"
            "width:300px;height:150px;background:#%02x%02x%02x'> </a>"
            % ((FRAME_TOP_LINK_URL,) + FRAME_TOP_LINK_COLOUR))
    script = ("<script>if (!location.search) setTimeout(function () {"
              " location.replace('%s?again'); }, 300);</script>" % FRAME_PATH)
    return page("framed", FRAME_COLOUR, link + script)


def page(title, colour, body=""):
    hex_colour = "#%02x%02x%02x" % colour
    return (
        "<!doctype html><html lang='zh-CN'><head><meta charset='utf-8'>"
        f"<title>{title}</title><style>html,body{{margin:0;height:100%;background:{hex_colour};"
        "color:#fff;font:20px sans-serif}</style></head>"
        f"<body><h1>{title}</h1>{body}</body></html>"
    ).encode()


class Request:
    __slots__ = ("method", "host", "path", "query", "headers", "time")

    def __init__(self, method, host, path, query, headers):
        self.method, self.host, self.path, self.query = method, host, path, query
        self.headers = headers
        self.time = time.monotonic()

    def __repr__(self):
        q = "?" + self.query if self.query else ""
        return f"{self.method} {self.host}{self.path}{q}"


def _readable(sock):
    """Whether the client has sent something on `sock` that nobody has read
    yet (a request, or the end of the connection)."""
    try:
        if isinstance(sock, ssl.SSLSocket) and sock.pending():
            return True
        return bool(select.select([sock], [], [], 0)[0])
    except (OSError, ValueError):
        return False  # closed here: nothing more will come


class FakeService:
    def __init__(self, cert_file, key_file, host="127.0.0.1", port=443):
        self.address = (host, port)
        self.context = self._context(cert_file, key_file)
        self.mode = "none"
        self.console_script = ""  # extra script for the console page
        self.results = []  # what the console page's script reported
        self._log = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._server = None
        self._thread = None
        # Open connections: socket -> whether a request on it is being read or
        # handled (False while it waits for the client). A connection is
        # marked busy before anything it receives is read.
        self._busy = {}
        self._accepting = False
        # Held checks: socket -> its request, until the client closed it.
        self._held = {}

    @staticmethod
    def _context(cert_file, key_file):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        return context

    # ---------------------------------------------------------------- control
    def use_certificate(self, cert_file, key_file):
        """Serves from now on with this certificate."""
        running = self._server is not None
        self.stop()
        self.context = self._context(cert_file, key_file)
        if running:
            self.start()

    def start(self):
        if self._server is not None:
            return
        service = self

        class Handler(_Handler):
            owner = service

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            open_sockets = set()

            def get_request(self):
                with service._lock:
                    service._accepting = True
                try:
                    sock, addr = super().get_request()
                    sock.settimeout(30)
                    self.open_sockets.add(sock)
                    with service._lock:
                        service._busy[sock] = True  # the handshake is to come
                    return sock, addr
                finally:
                    with service._lock:
                        service._accepting = False

            def shutdown_request(self, request):
                self.open_sockets.discard(request)
                with service._lock:
                    service._busy.pop(request, None)
                super().shutdown_request(request)

        self._server = Server(self.address, Handler)
        self._server.socket = self.context.wrap_socket(
            self._server.socket, server_side=True, do_handshake_on_connect=False
        )
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        """Stops listening: new connections are refused."""
        if self._server is None:
            return
        self._server.shutdown()
        self._server.server_close()
        # Kept-alive connections go too, as they would with a service gone.
        for sock in list(self._server.open_sockets):
            try:
                sock.shutdown(2)
            except OSError:
                pass
        self._thread.join()
        self._server = self._thread = None

    def set_mode(self, mode):
        if mode == "down":
            self.stop()
        else:
            self.start()
        self.mode = mode

    # ------------------------------------------------------------ request log
    def record(self, request):
        with self._changed:
            # A held check whose client has gone did so before this request
            # was read: the log says so in that order.
            for sock in list(self._held):
                if _readable(sock):
                    self._note_closed(sock)
            self._log.append(request)
            self._changed.notify_all()

    def _note_closed(self, sock):
        """Logs that the client closed a held check unanswered; under the lock."""
        held = self._held.pop(sock, None)
        if held is not None:
            self._log.append(Request("CLOSE", held.host, held.path, held.query, {}))
            self._changed.notify_all()

    def wait_for_client(self, sock, held=None, timeout=30):
        """Waits until the client sends something on `sock`, or closes it; marks
        the connection idle meanwhile. With `held`, the request waiting for its
        answer, a close is logged as a CLOSE of it. False when the time is up."""
        with self._lock:
            self._busy[sock] = False
            if held is not None:
                self._held[sock] = held
        ready = _readable(sock) or bool(select.select([sock], [], [], timeout)[0])
        with self._changed:
            if sock in self._busy:
                self._busy[sock] = True
            if held is not None:
                if ready:
                    self._note_closed(sock)
                self._held.pop(sock, None)
        return ready

    def wait_quiet(self, timeout=30):
        """A barrier: waits until every request that reached the service has
        been handled, so none is pending on a connection, in one being
        accepted, or in the listening socket's queue. True when quiet."""
        def quiet():
            with self._lock:
                if self._accepting or any(self._busy.values()):
                    return False
                if self._server is not None and _readable(self._server.socket):
                    return False
                return not any(_readable(sock) for sock in self._busy)

        deadline = time.monotonic() + timeout
        while not quiet():
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)
        return True

    def log(self):
        with self._lock:
            return list(self._log)

    def reset(self):
        """A clean service for the next scenario."""
        self.clear()
        self.console_script = ""

    def clear(self):
        with self._lock:
            self._log.clear()
            self.results.clear()

    def requests(self, method=None, path=None):
        return [
            r
            for r in self.log()
            if (method is None or r.method == method) and (path is None or r.path == path)
        ]

    def wait_for(self, predicate, timeout):
        """Waits until predicate(log) holds; gives the log or None."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                if predicate(self._log):
                    return list(self._log)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)

    def wait_count(self, method, path, count, timeout):
        return self.wait_for(
            lambda log: sum(1 for r in log if r.method == method and r.path == path) >= count,
            timeout,
        )


class _Handler(http.server.BaseHTTPRequestHandler):
    owner = None  # the FakeService
    protocol_version = "HTTP/1.1"
    server_version = "OrvaneTest/1.0"

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            return  # a client that gave up, or did not trust us: nothing to serve
        super().handle()

    def handle_one_request(self):
        # Idle until the client sends the next request or closes; busy from
        # then on, before anything of it is read.
        if not self.owner.wait_for_client(self.connection):
            self.close_connection = True
            return
        super().handle_one_request()

    def _dispatch(self):
        parts = urllib.parse.urlsplit(self.path)
        host = (self.headers.get("Host") or "").split(":")[0]
        request = Request(self.command, host, parts.path, parts.query, dict(self.headers.items()))
        self.owner.record(request)
        if host == UNTRUSTED_HOST:
            if parts.path == FRAME_PATH:
                return self._send(200, frame_page())
            return self._send(200, page("untrusted", UNTRUSTED_COLOUR))
        if self.command == "POST" and parts.path == "/e2e/result":
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            with self.owner._changed:
                self.owner.results.append(body)
                self.owner._changed.notify_all()
            return self._send(204, b"", "text/plain")
        if parts.path == "/api/client/check.php":
            return self._check(request)
        if parts.path == "/api/wxapi/view/index.php":
            script = self.owner.console_script
            body = f"<script>{script}</script>" if script else ""
            return self._send(200, page("Orvane 控制台（测试）", CONSOLE_COLOUR, body))
        if parts.path.startswith("/app"):
            return self._send(200, page("Orvane 下载中心（测试）", DOWNLOAD_CENTRE_COLOUR))
        if parts.path == "/api/client/download.php":
            return self._send(200, b"installer", "application/octet-stream")
        return self._send(404, b"not found", "text/plain")

    def _check(self, request):
        mode = self.owner.mode
        if mode == "slow":
            if self.owner.wait_for_client(self.connection, request, HOLD_LIMIT_SECONDS):
                self.close_connection = True
                return None  # the client gave up on it
            reply = json.dumps(NO_UPDATE).encode()
        elif mode == "broken":
            return self._send(502, b"<html><body>Bad gateway</body></html>", "text/html")
        else:
            reply = json.dumps(CHECK_REPLIES.get(mode, NO_UPDATE), ensure_ascii=False).encode()
        return self._send(200, reply, "application/json; charset=utf-8")

    def _send(self, status, body, content_type="text/html; charset=utf-8"):
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
        except OSError:
            pass  # the client went away (the page's 6-second limit)

    do_GET = do_HEAD = do_POST = _dispatch

    def do_OPTIONS(self):
        self.owner.record(
            Request("OPTIONS", self.headers.get("Host", ""), self.path, "", dict(self.headers.items()))
        )
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "GET, HEAD, POST")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.send_header("Content-Length", "0")
        self.end_headers()
