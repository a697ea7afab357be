#!/usr/bin/env python3
"""End-to-end scenarios: the built client, unchanged, on a private desktop
against the fake service, used the way a person and a desktop would use it.

    SERVICE_DOMAIN=... CDN_HOST=... \
    run_e2e.py --client build/bin/zuv-cloud-desktop --tray-host build/bin/tray-host \
               [--artifacts DIR] [--group desktop|startup] [SCENARIO ...]

SERVICE_DOMAIN and CDN_HOST are the build's settings (ctest passes them).

Prints one line per scenario and "N passed, N failed, N skipped"; exits
non-zero when a scenario failed. Screenshots and the client's output go to
the artifacts folder.
"""

import argparse
import json
import os
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402
from service import (CDN_HOST, CONSOLE_COLOUR, FRAME_COLOUR, FRAME_PATH,  # noqa: E402
                     FRAME_TOP_LINK_COLOUR, FRAME_TOP_LINK_URL, OUTSIDE_DOMAIN, UNTRUSTED_HOST)

CDN = "https://" + CDN_HOST
CHECK_PATH = "/api/client/check.php"
CONSOLE_PATH = "/api/wxapi/view/index.php"
CENTRE_PATH = "/app/"
DOWNLOAD_CENTRE_URL = CDN + CENTRE_PATH
INSTALLER_URL = CDN + "/api/client/download.php?action=file&platform=windows&channel=stable"
CHECK_QUERY = "platform=windows&version_code=100&channel=stable"

# Colours of the shell page (exact fills at 24-bit depth).
PRIMARY = (0x31, 0x2D, 0x2A)
PRIMARY_HOVER = (0x47, 0x42, 0x3E)
CARD = (0xFF, 0xFF, 0xFF)
LINK = (0x00, 0x6B, 0x8F)

MENU = ["显示主窗口", "回到控制台首页", "检查客户端更新", "打开官方下载中心", "刷新当前页面", "退出客户端"]


class Failure(Exception):
    pass


class Skip(Exception):
    pass


SCENARIOS = []


def scenario(group, pending=None):
    def register(fn):
        SCENARIOS.append((fn.__name__, group, pending, fn))
        return fn
    return register


# ------------------------------------------------------------------ context
class Test:
    def __init__(self, name, desktop, args):
        self.name, self.desktop, self.args = name, desktop, args
        self.service = desktop.service
        self.clients, self.trays = [], []
        self.shots = 0

    def check(self, condition, message):
        if not condition:
            raise Failure(message)

    def client(self, **kw):
        c = harness.Client(self.desktop, self.args.client, f"{self.name}-{len(self.clients)}", **kw)
        self.clients.append(c)
        return c

    def tray(self):
        t = harness.TrayHost(self.desktop, self.args.tray_host)
        self.trays.append(t)
        reply = t.command("wait-registered 20000", timeout=30)
        self.check(reply.get("ok"), f"no tray item registered: {reply}")
        return t

    def shot_path(self, label):
        self.shots += 1
        return os.path.join(self.args.artifacts, f"{self.name}-{self.shots}-{label}.png")

    def finish(self):
        for t in self.trays:
            t.close()
        for c in self.clients:
            c.stop()

    # --------------------------------------------------- what the window shows
    def page_state(self, client):
        """What the window shows: 'console', 'one-button' (forced update,
        up-to-date), 'two-buttons' (offline, optional update) or 'checking'
        (no buttons yet)."""
        image = client.capture()
        if image.fraction_of(CONSOLE_COLOUR) > 0.5:
            return "console", image
        card = image.box_of(CARD)[0]
        primary = image.box_of(PRIMARY)[0] or image.box_of(PRIMARY_HOVER)[0]
        if card is None or primary is None:
            return "checking", image
        card_width = card[2] - card[0] + 1
        primary_width = primary[2] - primary[0] + 1
        return ("one-button" if primary_width > 0.75 * card_width else "two-buttons"), image

    def wait_state(self, client, wanted, timeout=20, label=None):
        """Waits until the window shows `wanted`; saves that screenshot."""
        self.desktop.park_pointer()
        seen = []

        def reached():
            if not client.info()["mapped"]:
                return None
            state, image = self.page_state(client)
            seen.append((state, image))
            return image if state == wanted else None

        image = wait_until(reached, timeout, interval=0.3)
        if not image:
            if seen:
                seen[-1][1].save_png(self.shot_path(f"not-{wanted}"))
            raise Failure(f"the window never showed '{wanted}' "
                          f"(saw {sorted(set(s for s, _ in seen)) or 'no mapped window'})")
        image.save_png(self.shot_path(label or wanted))
        return image

    def buttons(self, client, image):
        """Screen centres of the primary and (when shown) second button."""
        info = client.info()
        card = image.box_of(CARD)[0]
        primary = image.box_of(PRIMARY)[0] or image.box_of(PRIMARY_HOVER)[0]
        cy = (primary[1] + primary[3]) // 2
        first = (info["x"] + (primary[0] + primary[2]) // 2, info["y"] + cy)
        # The row fills the card's content box (1px border, 26px padding).
        content_right = card[2] - 27
        second_left = primary[2] + 1 + 10
        second = None
        if content_right - second_left > 40:
            second = (info["x"] + (second_left + content_right) // 2, info["y"] + cy)
        return first, second

    def click(self, point):
        self.desktop.click(*point)

    def close_window(self, client):
        """Closes the window the way its close button does (the window
        manager sends WM_DELETE_WINDOW); the client should hide it."""
        self.desktop.x("wmctrl", "-i", "-c", hex(client.window))
        self.check(wait_until(lambda: not client.info()["mapped"], 10),
                   "closing did not hide the window")

    def menu(self, tray, label):
        reply = tray.command("click " + label)
        self.check(reply.get("ok"), f"clicking '{label}' in the tray menu failed: {reply}")

    def tray_click(self, tray, client):
        """A left click on the tray icon: the window is shown and active."""
        reply = tray.command("activate 10 10")
        self.check(reply.get("ok"), f"tray activate failed: {reply}")
        self.check(wait_until(lambda: client.info()["mapped"], 10),
                   "a tray click did not show the window")
        self.check(wait_until(lambda: self.desktop.active_window() == client.window, 5),
                   f"the window is not active after a tray click "
                   f"(active {self.desktop.active_window()})")
        self.check(wait_until(lambda: self.desktop.focused_window() == client.window, 5),
                   f"the window has no input focus after a tray click "
                   f"(focus on {self.desktop.focused_window()})")

    def console_loads(self):
        return len(self.service.requests("GET", CONSOLE_PATH))

    def settle(self, seconds=1.5):
        time.sleep(seconds)

    def barrier(self, client):
        """Waits until every request the client has sent is in the service's
        log, and every program the client launched has ended, its record
        written. It stands behind what the client did before an effect seen
        already, which is what the callers wait for first."""
        self.check(self.service.wait_quiet(), "the requests to the service did not come to rest")
        self.check(wait_until(lambda: not client.launches_running(), 10),
                   "a program the client launched did not end")

    def launch_barrier(self, client, tray):
        """What the browser was asked to open before a barrier: the tray's
        download centre, launched after whatever the client was asked to
        launch before (launches go out in the order asked); once it is
        recorded and every launched program has ended, so is all before it."""
        count = client.opened().count(DOWNLOAD_CENTRE_URL)
        self.menu(tray, "打开官方下载中心")
        self.check(client.wait_opened(DOWNLOAD_CENTRE_URL, count=count + 1),
                   f"the tray's download centre was not opened; opened: {client.opened()}")
        self.barrier(client)
        opened = client.opened()
        opened.remove(DOWNLOAD_CENTRE_URL)
        return opened


def paths(log):
    return [(r.method, r.path) for r in log]


# ------------------------------------------------------------ desktop group
@scenario("desktop")
def start_with_no_update_goes_to_console(t):
    t.service.set_mode("none")
    c = t.client()
    log = t.service.wait_count("GET", CONSOLE_PATH, 1, 40)
    t.check(log, f"the console was never loaded; requests: {t.service.log()}")
    t.check(paths(log)[:2] == [("GET", CHECK_PATH), ("GET", CONSOLE_PATH)],
            f"expected the update check then the console, got {paths(log)}")
    check = log[0]
    t.check(check.host == CDN_HOST and check.query == CHECK_QUERY,
            f"update check asked {check.host}{check.path}?{check.query}")
    t.check("Cookie" not in check.headers, "the update check carried cookies")
    c.find_window()
    # Found by its title, the window may not be mapped yet.
    t.check(wait_until(lambda: c.info()["mapped"], 10), "the main window is not mapped")
    info = c.info()
    t.check((info["width"], info["height"]) == (1280, 820),
            f"the window is {info['width']}x{info['height']}, not 1280x820")
    centre = (info["x"] + info["width"] / 2, info["y"] + info["height"] / 2)
    t.check(abs(centre[0] - harness.SCREEN[0] / 2) <= 30
            and abs(centre[1] - harness.SCREEN[1] / 2) <= 40,
            f"the window is not centred: {info}")
    t.wait_state(c, "console")


@scenario("desktop")
def forced_update_sends_installer_to_browser(t):
    t.service.set_mode("forced")
    c = t.client()
    c.find_window()
    image = t.wait_state(c, "one-button", label="forced-update")
    primary, second = t.buttons(c, image)
    t.check(second is None, "a forced update shows a second button")
    # A second click, seen after everything the first one did.
    for clicks in (1, 2):
        t.click(primary)
        t.check(c.wait_opened(INSTALLER_URL, count=clicks),
                f"the browser was not asked for the installer; opened: {c.opened()}")
    t.barrier(c)
    t.check(c.opened() == [INSTALLER_URL] * 2, f"the browser was asked for {c.opened()}")
    t.check(not t.service.requests(path="/api/client/download.php"),
            "the installer was loaded in the window")
    t.check(t.console_loads() == 0, "a forced update went on to the console")
    t.wait_state(c, "one-button", timeout=5, label="after-click")
    t.check(len(t.desktop.windows()) == 1, "a second window opened")


@scenario("desktop")
def optional_update_later_goes_to_console(t):
    t.service.set_mode("optional")
    c = t.client()
    c.find_window()
    image = t.wait_state(c, "two-buttons", label="optional-update")
    t.check(t.console_loads() == 0, "an optional update went on to the console by itself")
    _, later = t.buttons(c, image)
    t.check(later, "an optional update shows no second button")
    # By keyboard this time: the first Tab reaches the installer button, the
    # second "稍后再说，进入工作台".
    t.check(wait_until(lambda: t.desktop.active_window() == c.window, 5),
            "the new window is not active")
    t.desktop.x("xdotool", "key", "--clearmodifiers", "Tab", "Tab", "Return")
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 15), "'later' did not load the console")
    t.wait_state(c, "console")
    t.check(c.opened() == [], f"the browser was asked to open {c.opened()}")


@scenario("desktop")
def footer_link_opens_download_centre_in_browser(t):
    t.service.set_mode("optional")  # a card that stays
    c = t.client()
    c.find_window()
    image = t.wait_state(c, "two-buttons", label="card")
    link = image.box_of(LINK)[0]
    t.check(link, "no download-centre link on the card")
    info = c.info()
    centre = (info["x"] + (link[0] + link[2]) // 2, info["y"] + (link[1] + link[3]) // 2)
    t.click(centre)
    t.check(c.wait_opened(DOWNLOAD_CENTRE_URL),
            f"the browser was not asked for the download centre; opened: {c.opened()}")
    # With Ctrl held the opener's link script sends it to the browser too.
    t.desktop.x("xdotool", "keydown", "ctrl")
    t.click(centre)
    t.desktop.x("xdotool", "keyup", "ctrl")
    t.check(wait_until(lambda: c.opened().count(DOWNLOAD_CENTRE_URL) == 2, 10),
            f"a Ctrl click did not open the download centre; opened: {c.opened()}")
    # One more click, seen after everything the Ctrl click did.
    t.click(centre)
    t.check(c.wait_opened(DOWNLOAD_CENTRE_URL, count=3),
            f"a third click did not open the download centre; opened: {c.opened()}")
    t.barrier(c)
    t.check(c.opened() == [DOWNLOAD_CENTRE_URL] * 3, f"the browser was asked for {c.opened()}")
    t.check(not t.service.requests("GET", CENTRE_PATH), "the download centre loaded in the window")
    t.check(t.console_loads() == 0, "the page moved on to the console")
    t.wait_state(c, "two-buttons", timeout=5, label="card-stays")
    t.check(len(t.desktop.windows()) == 1, "a second window opened")


@scenario("desktop")
def service_down_shows_offline_card_then_reconnects(t):
    t.service.set_mode("down")
    c = t.client()
    c.find_window()
    image = t.wait_state(c, "two-buttons", label="offline")
    t.check(t.service.log() == [], "a request reached the service while it was down")
    t.service.set_mode("none")
    primary, _ = t.buttons(c, image)
    t.click(primary)  # "重新连接工作台"
    log = t.service.wait_count("GET", CONSOLE_PATH, 1, 20)
    t.check(log, f"reconnecting never reached the console; requests: {t.service.log()}")
    t.check(paths(log)[:2] == [("GET", CHECK_PATH), ("GET", CONSOLE_PATH)],
            f"expected the update check then the console, got {paths(log)}")
    t.wait_state(c, "console")


@scenario("desktop")
def failed_check_probes_download_centre_then_console(t):
    # A reply that is not JSON, and none before the page gives up on the check
    # (its 6-second limit, which the page tests time): the service then sees
    # the check's connection closed unanswered before the probe comes.
    for mode in ("broken", "slow"):
        t.service.clear()
        t.service.set_mode(mode)
        c = t.client()
        log = t.service.wait_count("GET", CONSOLE_PATH, 1, 40)
        t.check(log, f"{mode}: the console was never loaded; requests: {t.service.log()}")
        given_up = [("CLOSE", CHECK_PATH)] if mode == "slow" else []
        expected = [("GET", CHECK_PATH)] + given_up + [("HEAD", CENTRE_PATH), ("GET", CONSOLE_PATH)]
        t.check(paths(log)[:len(expected)] == expected,
                f"{mode}: expected {expected}; got {paths(log)}")
        c.find_window()
        t.wait_state(c, "console", label=mode)
        c.stop()


@scenario("desktop")
def tray_commands(t):
    t.service.set_mode("none")
    c = t.client()
    c.find_window()
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")
    t.wait_state(c, "console", label="start")
    tray = t.tray()
    layout = tray.command("layout")
    t.check(layout.get("ok"), f"no tray menu: {layout}")
    labels = [e.get("properties", {}).get("label") for e in layout["layout"]["children"]]
    labels = [menu_label(label) for label in labels if label]
    t.check(labels == MENU, f"tray menu is {labels}")

    # reload on a hidden window: the page reloads, the window stays hidden.
    t.close_window(c)
    t.menu(tray, "刷新当前页面")
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 2, 15), "reload did not load the console")
    # The client has handled the menu click once it answers a later call.
    t.check(tray.command("props").get("ok"), "the tray item does not answer")
    t.check(not c.info()["mapped"], "reload showed the hidden window")

    # check_update: brings the window back and runs a manual check that
    # shows the up-to-date card and stays there.
    t.menu(tray, "检查客户端更新")
    t.check(t.service.wait_count("GET", CHECK_PATH, 2, 15), "check_update ran no update check")
    t.check(wait_until(lambda: c.info()["mapped"], 10), "check_update did not show the window")
    t.wait_state(c, "one-button", label="up-to-date")
    t.barrier(c)
    t.check(t.console_loads() == 2, "the manual check moved on to the console")

    # home: back to the console.
    t.menu(tray, "回到控制台首页")
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 3, 15), "home did not load the console")
    t.wait_state(c, "console", label="home")

    # download_center: the browser, never the window.
    t.menu(tray, "打开官方下载中心")
    t.check(c.wait_opened(DOWNLOAD_CENTRE_URL),
            f"the browser was not asked for the download centre; opened: {c.opened()}")
    # A second time, seen after everything the first did.
    t.check(t.launch_barrier(c, tray) == [DOWNLOAD_CENTRE_URL],
            f"the browser was asked for {c.opened()}")
    t.check(not t.service.requests(path=CENTRE_PATH), "the download centre loaded in the window")
    t.check(t.console_loads() == 3, "download_center changed the window's page")

    # show: a hidden window comes back with its page as it was.
    t.close_window(c)
    t.menu(tray, "显示主窗口")
    t.check(wait_until(lambda: c.info()["mapped"], 10), "show did not bring the window back")
    t.wait_state(c, "console", label="shown")
    t.check(t.console_loads() == 3, "show loaded the page again")

    # A manual check that fails shows the offline card at once: no probe.
    t.service.set_mode("broken")
    t.menu(tray, "检查客户端更新")
    t.check(t.service.wait_count("GET", CHECK_PATH, 3, 15), "check_update ran no update check")
    t.wait_state(c, "two-buttons", label="manual-check-offline")
    t.barrier(c)
    t.check(not t.service.requests("HEAD", CENTRE_PATH), "a failed manual check probed the centre")
    t.check(t.console_loads() == 3, "a failed manual check went on to the console")
    t.check(c.alive(), "the client ended")


def menu_label(label):
    # dbusmenu labels mark mnemonics with "_"; "__" is a literal one.
    return label.replace("__", "\0").replace("_", "").replace("\0", "_")


@scenario("desktop")
def close_hides_and_tray_click_restores(t):
    t.service.set_mode("none")
    c = t.client()
    c.find_window()
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")
    tray = t.tray()
    t.close_window(c)
    # The client has handled the close once it answers a later call; the tray
    # click then brings back the same window.
    t.check(tray.command("props").get("ok"), "the tray item does not answer")
    t.check(c.alive(), f"closing ended the process ({c.proc.returncode})")
    t.check(c.window in t.desktop.windows(), "closing destroyed the window")
    t.tray_click(tray, c)
    t.wait_state(c, "console", label="restored")
    # A minimised window comes back the same way.
    t.desktop.x("xdotool", "windowminimize", "--sync", str(c.window))
    t.check(wait_until(lambda: not c.info()["mapped"], 10), "the window did not minimise")
    t.tray_click(tray, c)
    t.check(t.console_loads() == 1, "the page was loaded again when the window came back")


@scenario("desktop")
def quit_ends_with_zero(t):
    t.service.set_mode("none")
    c = t.client()
    c.find_window()
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")
    tray = t.tray()
    # The item answers the click before the process ends, as a panel expects.
    t.menu(tray, "退出客户端")
    code = c.wait_exit(15)
    t.check(code == 0, f"quit ended the process with {code}")
    t.check(wait_until(lambda: not t.desktop.windows(), 5), "a window outlived the process")


@scenario("desktop")
def unreachable_session_bus_ends_start_up(t):
    # The tray needs the session bus; without it set-up fails, and a failed
    # set-up ends the process with 101 and the error on standard error.
    t.service.set_mode("none")
    c = t.client(extra_env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/e2e-bus"})
    code = c.wait_exit(30)
    t.check(code == 101, f"exit code {code}, not 101")
    # (The report's first line names the source file, whose folder may hold
    # any word.)
    lines = [line for line in c.stderr().splitlines() if "session bus" in line]
    t.check(len(lines) == 1, f"expected one line naming the session bus: {c.stderr()!r}")
    t.check(not t.desktop.windows(), "a window outlived the process")


def links_script(links, report_clicks=False):
    """Console-page script that draws each (address, target, colour) link as
    a big block of its own colour, one under the other; with `report_clicks`
    each click the page sees is posted to the service's results, after the
    platform's link script has had its turn."""
    parts = []
    for i, (url, target, colour) in enumerate(links):
        hex_colour = "#%02x%02x%02x" % colour
        parts.append(
            "var a = document.createElement('a'); a.href = %r; a.textContent = ' ';"
            "a.style.cssText = 'position:fixed;left:100px;top:%dpx;width:500px;height:120px;"
            "display:block;background:%s'; %s document.body.appendChild(a);"
            % (url, 150 + 160 * i, hex_colour, f"a.target = {target!r};" if target else ""))
    if report_clicks:
        parts.append("window.addEventListener('click', function () {"
                     " fetch('/e2e/result', {method: 'POST', body: 'click'}); });")
    return "document.addEventListener('DOMContentLoaded', function () {%s});" % "".join(parts)


def open_console_with_links(t, links, report_clicks=False):
    t.service.set_mode("none")
    t.service.console_script = links_script(links, report_clicks)
    c = t.client()
    c.find_window()
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")
    image = t.wait_state(c, "console", label="console-links")
    boxes = []
    for url, _, colour in links:
        box = image.box_of(colour)[0]
        t.check(box, f"the console page shows no link to {url}")
        boxes.append(box)
    return c, boxes


def click_box(t, client, box, modifiers=()):
    info = client.info()
    point = (info["x"] + (box[0] + box[2]) // 2, info["y"] + (box[1] + box[3]) // 2)
    if modifiers:
        t.desktop.x("xdotool", "keydown", *modifiers)
    t.click(point)
    if modifiers:
        t.desktop.x("xdotool", "keyup", *modifiers)


OTHER_HOST = "www." + OUTSIDE_DOMAIN
OTHER_HOST_URL = f"https://{OTHER_HOST}/e2e-from-console"
TRUSTED_DOWNLOAD_URL = CDN + "/app/e2e-package"


@scenario("desktop")
def console_links_leave_for_the_browser(t):
    # Links that navigate the window: another host, and a download path on
    # the service's own host. Both go to the browser; the console stays.
    c, boxes = open_console_with_links(t, [
        (OTHER_HOST_URL, None, (0xD8, 0x1B, 0x60)),
        (TRUSTED_DOWNLOAD_URL, None, (0xF5, 0x7C, 0x00)),
    ])
    # The first link once more at the end, seen after everything the others did.
    clicks = [OTHER_HOST_URL, TRUSTED_DOWNLOAD_URL, OTHER_HOST_URL]
    for i, url in enumerate(clicks):
        click_box(t, c, boxes[[OTHER_HOST_URL, TRUSTED_DOWNLOAD_URL].index(url)])
        t.check(c.wait_opened(url, count=clicks[:i + 1].count(url)),
                f"the browser was not asked for {url}; opened: {c.opened()}")
    t.barrier(c)
    t.check(c.opened() == clicks, f"the browser was asked for {c.opened()}")
    t.check(not t.service.requests(path="/app/e2e-package"), "the download path loaded in the window")
    t.check(t.console_loads() == 1, "the console page was left")
    t.wait_state(c, "console", timeout=5, label="console-stays")


@scenario("desktop")
def console_new_window_link_opens_nothing(t):
    # On the console page a left click on an https link with target _blank,
    # or on one with Ctrl held, is cancelled by the opener's link script, and
    # the bridge refuses the call from a remote page: nothing opens.
    c, boxes = open_console_with_links(t, [(OTHER_HOST_URL, "_blank", (0xD8, 0x1B, 0x60))],
                                       report_clicks=True)
    tray = t.tray()
    for clicks, modifiers in enumerate(((), ("ctrl",)), 1):
        click_box(t, c, boxes[0], modifiers)
        t.check(t.service.wait_for(lambda _: len(t.service.results) >= clicks, 15),
                f"the console page did not see click {clicks}")
    t.check(t.launch_barrier(c, tray) == [], f"the console page opened {c.opened()}")
    t.check(t.console_loads() == 1, "the console page navigated")
    t.wait_state(c, "console", timeout=5, label="still-console")
    t.check(c.alive(), "the client ended")


# How a page script calls a host command: a POST of the JSON arguments to the
# bridge's address for the command. Outcomes as the page sees them: an answer
# (with its status and body) or a failed request.
BRIDGE_CALL = """function (key, args) {
  var parts = /^plugin:([^|]+)\\|(.+)$/.exec(key);
  return fetch('shell-ipc://localhost/' + parts[1] + '/' + parts[2],
               {method: 'POST', body: JSON.stringify(args)}).then(
    function (r) { return r.text().then(function (t) {
      return {outcome: 'answered', status: r.status, body: t}; }); },
    function (e) { return {outcome: 'failed', error: String(e)}; });
}"""

# Commands that the local shell page may call and a remote page may not.
REMOTE_COMMANDS = [
    ("plugin:app|version", {}),
    ("plugin:window|title", {}),
    ("plugin:opener|open_url", {"url": f"https://{OTHER_HOST}/e2e-direct"}),
]


def host_commands_script():
    return """
document.addEventListener('DOMContentLoaded', function () {
  var calls = %s, call = %s, results = {};
  // The platform's link script is in the page when it cancels a click on a
  // link that asks for a new window (the event is the page's own, so nothing
  // is opened by this probe whatever happens).
  // Its listener on the window was added before this page's script ran, so
  // it has had its turn when ours comes.
  var probe = document.createElement('a');
  probe.href = 'mailto:e2e@example.com'; probe.target = '_blank';
  function look(e) {
    if (e.target !== probe) return;
    results.link_script = e.defaultPrevented;
    e.preventDefault();
    window.removeEventListener('click', look);
  }
  window.addEventListener('click', look);
  document.body.appendChild(probe);
  probe.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0}));
  Promise.all(calls.map(function (c) {
    return call(c[0], c[1]).then(function (outcome) { results[c[0]] = outcome; });
  })).then(function () {
    fetch('/e2e/result', {method: 'POST', body: JSON.stringify(results)});
  });
});
""" % (json.dumps(REMOTE_COMMANDS), BRIDGE_CALL)


@scenario("desktop")
def console_page_host_commands_are_refused(t):
    t.service.set_mode("none")
    t.service.console_script = host_commands_script()
    c = t.client()
    c.find_window()
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")
    t.check(t.service.wait_for(lambda _: t.service.results, 20), "the console page reported nothing")
    results = json.loads(t.service.results[0])
    with open(os.path.join(t.args.artifacts, f"{t.name}.page.json"), "w") as f:
        json.dump(results, f, indent=2, ensure_ascii=False)
    for command, _ in REMOTE_COMMANDS:
        outcome = results.get(command, {})
        # Refused by the bridge: an answer with an error status, not a
        # request that failed on the way.
        t.check(outcome.get("outcome") == "answered" and outcome.get("status", 0) >= 400,
                f"{command} was not refused by the bridge: {outcome}")
    t.check(t.launch_barrier(c, t.tray()) == [], f"the console page opened {c.opened()}")
    t.check(t.console_loads() == 1 and c.alive(), "the console page did not stay")
    # Refusals mean something only where the bridge is there to refuse.
    t.check(results.get("link_script") is True,
            "the opener's link script is not in the console page (no bridge to refuse?)")


def stepping_blocks_script(blocks):
    """Console-page script that draws each (colour, action, addresses) block
    one under the other; each click on a block takes its next address, and
    navigates the page to it or opens it as a new window."""
    parts = []
    for i, (colour, action, addresses) in enumerate(blocks):
        call = "location.href = url" if action == "navigate" else "window.open(url)"
        parts.append(
            "(function () { var next = 0, urls = %s, b = document.createElement('div');"
            "b.style.cssText = 'position:fixed;left:100px;top:%dpx;width:500px;height:120px;"
            "background:#%02x%02x%02x';"
            "b.addEventListener('click', function () { var url = urls[next++]; %s; });"
            "document.body.appendChild(b); })();"
            % ((json.dumps(addresses), 150 + 160 * i) + colour + (call,)))
    # Clicks in quick succession must not select the page (its selection
    # colour would hide the console's).
    parts.append("document.body.style.userSelect = 'none';")
    return "document.addEventListener('DOMContentLoaded', function () {%s});" % "".join(parts)


def web_and_mail_addresses(way):
    return [f"https://{OTHER_HOST}/e2e-{way}", f"http://{OTHER_HOST}/e2e-{way}",
            f"mailto:e2e-{way}@example.com", f"tel:+1555{len(way):04d}"]


# Addresses whose programs can open local files or run things: a page never
# gets them opened, whether the page navigates to them or opens them.
NOT_FOR_THE_SYSTEM = ["file:///tmp/", "smb://e2e-share.example/files",
                      "x-orvane-e2e:run?from=console"]


@scenario("desktop")
def console_hands_only_web_and_mail_addresses_to_the_system(t):
    navigate_colour, open_colour = (0x8E, 0x24, 0xAA), (0x00, 0x83, 0x8F)
    steps = {way: NOT_FOR_THE_SYSTEM + web_and_mail_addresses(way) for way in ("navigate", "open")}
    t.service.set_mode("none")
    t.service.console_script = stepping_blocks_script(
        [(navigate_colour, "navigate", steps["navigate"]), (open_colour, "open", steps["open"])])
    c = t.client()
    c.find_window()
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")
    image = t.wait_state(c, "console", label="console-blocks")
    for way, colour in (("navigate", navigate_colour), ("open", open_colour)):
        box = image.box_of(colour)[0]
        t.check(box, f"the console page shows no block to {way}")
        for url in steps[way]:
            t.settle(0.5)  # apart enough not to make a double click
            click_box(t, c, box)  # a click each: opening a window needs one
            if url in NOT_FOR_THE_SYSTEM:
                t.settle(1.5)
            else:
                t.check(c.wait_opened(url), f"{way}: {url} was not handed on; opened: {c.opened()}")
    t.settle()
    expected = web_and_mail_addresses("navigate") + web_and_mail_addresses("open")
    t.check(c.opened() == expected, f"the browser and mail program were asked for {c.opened()}")
    t.check(c.opened_elsewhere() == [], f"other programs were asked for {c.opened_elsewhere()}")
    t.check(t.console_loads() == 1, "the console page was left")
    t.wait_state(c, "console", timeout=5, label="console-stays")
    t.check(len(t.desktop.windows()) == 1 and c.alive(), "a window opened, or the client ended")


FRAME_URL = f"https://{UNTRUSTED_HOST}{FRAME_PATH}"
LINK_FROM_CONSOLE_URL = f"https://{UNTRUSTED_HOST}/e2e/link-from-console"
SCRIPT_FROM_CONSOLE_URL = f"https://{UNTRUSTED_HOST}/e2e/script-from-console"


def framing_console_script(link_colour, script_colour):
    """Console-page script: a frame of the untrusted host beside a link to
    that host and a block whose click has the page's script go there."""
    return """
document.addEventListener('DOMContentLoaded', function () {
  function block(tag, top, colour) {
    var b = document.createElement(tag); b.textContent = ' ';
    b.style.cssText = 'position:fixed;display:block;left:100px;top:' + top +
        'px;width:500px;height:120px;background:' + colour;
    document.body.appendChild(b);
    return b;
  }
  block('a', 150, '%s').href = '%s';
  block('div', 310, '%s').addEventListener('click', function () {
    setTimeout(function () { location.href = '%s'; }, 0);
  });
  var frame = document.createElement('iframe');
  frame.src = '%s';
  frame.style.cssText = 'position:fixed;left:700px;top:150px;width:500px;height:400px;border:0';
  document.body.appendChild(frame);
});
""" % ("#%02x%02x%02x" % link_colour, LINK_FROM_CONSOLE_URL, "#%02x%02x%02x" % script_colour,
       SCRIPT_FROM_CONSOLE_URL, FRAME_URL)


@scenario("desktop")
def console_frames_load_in_place_and_only_the_main_frame_leaves(t):
    link_colour, script_colour = (0xD8, 0x1B, 0x60), (0xF5, 0x7C, 0x00)
    t.service.set_mode("none")
    t.service.console_script = framing_console_script(link_colour, script_colour)
    c = t.client()
    c.find_window()
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")

    def from_untrusted_host():
        return [r for r in t.service.log() if r.host == UNTRUSTED_HOST]

    # The frame loads in place, and so does where it goes by itself.
    t.check(t.service.wait_for(lambda log: any(
        r.host == UNTRUSTED_HOST and r.path == FRAME_PATH and r.query == "again" for r in log), 30),
        f"the frame did not load, or did not navigate; from the untrusted host: "
        f"{from_untrusted_host()}; opened: {c.opened()}")
    image = t.wait_state(c, "console", label="console-with-frame")
    boxes = {}
    for name, colour in (("link", link_colour), ("script", script_colour), ("frame", FRAME_COLOUR),
                         ("frame's link", FRAME_TOP_LINK_COLOUR)):
        boxes[name] = image.box_of(colour)[0]
        t.check(boxes[name], f"the window shows no {name}")
    t.settle()
    t.check(c.opened() == [] and c.opened_elsewhere() == [],
            f"the frame opened {c.opened() + c.opened_elsewhere()}")

    # The main frame's navigations go to the browser: a link, the page's
    # script, and a link in the frame that targets the top frame.
    for name, url in (("link", LINK_FROM_CONSOLE_URL), ("script", SCRIPT_FROM_CONSOLE_URL),
                      ("frame's link", FRAME_TOP_LINK_URL)):
        click_box(t, c, boxes[name])
        t.check(c.wait_opened(url), f"the {name} did not send {url} to the browser; "
                f"opened: {c.opened()}")
    t.settle()
    t.check(c.opened() == [LINK_FROM_CONSOLE_URL, SCRIPT_FROM_CONSOLE_URL, FRAME_TOP_LINK_URL],
            f"the browser was asked for {c.opened()}")
    seen = [(r.path, r.query) for r in from_untrusted_host()]
    t.check(seen == [(FRAME_PATH, ""), (FRAME_PATH, "again")],
            f"the untrusted host got {seen}, not just the frame's two loads")
    t.check(t.console_loads() == 1, "the console page was left")
    t.wait_state(c, "console", timeout=5, label="console-stays")


@scenario("desktop")
def untrusted_certificate_is_offline(t):
    # A service whose certificate the system does not trust is no service:
    # neither the check nor the probe gets through, and the card says offline.
    t.service.set_mode("none")
    t.service.use_certificate(*t.desktop.untrusted_certificate)
    try:
        c = t.client()
        c.find_window()
        t.wait_state(c, "two-buttons", label="offline")
        t.barrier(c)
        t.check(t.console_loads() == 0, "the console loaded from an untrusted service")
    finally:
        t.service.use_certificate(*t.desktop.certificate)


# ------------------------------------------------------------ startup group
def run_limited(t, limit, env):
    done = subprocess.run(["prlimit", f"--as={limit}", t.args.client], env=env,
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr


@scenario("startup")
def context_thread_cannot_start(t):
    """With too little address space for the context thread's 8 MiB stack the
    process ends with 101 and one message. The limit is searched for: below
    it the libraries do not load, above it the thread starts."""
    env = t.desktop.env()  # no display: a run that gets past the thread ends early
    env.pop("DISPLAY", None)
    message = "unable to create thread with 8MiB stack: "
    low, high = 16 << 20, 4 << 30
    tried = []
    while high - low > (256 << 10):
        limit = (low + high) // 2
        code, err = run_limited(t, limit, env)
        tried.append((limit >> 20, code))
        if message in err:
            lines = [line for line in err.splitlines() if message in line]
            t.check(code == 101, f"exit code {code} with the thread message")
            t.check(len(lines) == 1, f"the message came {len(lines)} times: {err!r}")
            t.check(lines[0].split(message, 1)[1].strip(), "the message names no cause")
            with open(os.path.join(t.args.artifacts, f"{t.name}.stderr.txt"), "w") as f:
                f.write(f"prlimit --as={limit}\nexit {code}\n{err}")
            return
        # Past the thread: the build failure (no display) or memory running
        # out while the context is built; before it: the loader or the
        # libraries' own start failing.
        if code == 101 or "memory allocation failed" in err:
            high = limit
        else:
            low = limit
    raise Failure(f"no limit gave the thread message; tried (MiB, exit): {tried}")


@scenario("startup")
def no_display_is_a_build_failure(t):
    env = t.desktop.env()
    env.pop("DISPLAY", None)
    done = subprocess.run([t.args.client], env=env, capture_output=True, text=True, timeout=60)
    t.check(done.returncode == 101, f"exit code {done.returncode}, not 101")
    lines = [line for line in done.stderr.splitlines() if line.strip()]
    t.check(lines and "display" in lines[-1], f"stderr does not name the display: {done.stderr!r}")


# ------------------------------------------------------------------- runner
def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--tray-host", required=True)
    parser.add_argument("--artifacts", default=None)
    parser.add_argument("--group", choices=["desktop", "startup"])
    parser.add_argument("--include-pending", action="store_true",
                        help="run the scenarios marked pending too")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    args.client = os.path.abspath(args.client)
    args.tray_host = os.path.abspath(args.tray_host)
    if args.artifacts is None:
        args.artifacts = os.path.join(os.path.dirname(os.path.dirname(args.client)), "e2e-artifacts")
    args.artifacts = os.path.abspath(args.artifacts)
    chosen = [s for s in SCENARIOS
              if (not args.group or s[1] == args.group) and (not args.names or s[0] in args.names)]
    if not chosen:
        raise SystemExit("e2e: no scenario matches")
    for path in (args.client, args.tray_host):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"e2e: {path} is not an executable")

    harness.enter_namespace([sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    os.makedirs(args.artifacts, exist_ok=True)
    # What an earlier run of the same scenarios left would only mislead.
    for entry in os.listdir(args.artifacts):
        if any(entry.startswith(name + "-") or entry.startswith(name + ".") for name, *_ in chosen):
            os.unlink(os.path.join(args.artifacts, entry))

    needs_display = any(group == "desktop" for _, group, _, _ in chosen)
    started = time.monotonic()
    desktop = harness.Desktop(args.artifacts)
    passed = failed = skipped = 0
    try:
        desktop.start(with_display=needs_display)
        print(f"e2e: desktop ready in {time.monotonic() - started:.1f}s "
              f"(display {desktop.display}, artifacts {args.artifacts})", flush=True)
        for name, group, pending, fn in chosen:
            if pending and not args.include_pending:
                skipped += 1
                print(f"SKIP {name}: pending: {pending}", flush=True)
                continue
            desktop.service.reset()
            test = Test(name, desktop, args)
            begun = time.monotonic()
            try:
                fn(test)
                passed += 1
                verdict = "PASS"
                detail = ""
            except Skip as skip:
                skipped += 1
                verdict, detail = "SKIP", f": {skip}"
            except (Failure, HarnessError) as error:
                failed += 1
                verdict, detail = "FAIL", f": {error}"
            except Exception:
                failed += 1
                verdict, detail = "FAIL", ":\n" + traceback.format_exc()
            finally:
                test.finish()
            if verdict == "FAIL":
                with open(os.path.join(args.artifacts, f"{name}.requests.txt"), "w") as f:
                    f.writelines(f"{r.time - begun:7.2f}s {r!r}\n" for r in desktop.service.log())
            print(f"{verdict} {name} ({time.monotonic() - begun:.1f}s){detail}", flush=True)
    finally:
        desktop.stop()
    print(f"e2e: {time.monotonic() - started:.1f}s in all", flush=True)
    print(f"{passed} passed, {failed} failed, {skipped} skipped", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
