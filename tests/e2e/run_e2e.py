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
import urllib.parse

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402
from service import (CDN_HOST, CONSOLE_COLOUR, FRAME_COLOUR, FRAME_PATH,  # noqa: E402
                     FRAME_TOP_LINK_COLOUR, FRAME_TOP_LINK_URL, OUTSIDE_DOMAIN, UNTRUSTED_HOST)
from service import (AWAY_COLOUR, AWAY_PATH, AWAY_RAN_PATH, DOWNLOAD_CENTRE_COLOUR,  # noqa: E402
                     REDIRECT_PATH, SERVICE_DOMAIN)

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
    # The tray needs the session bus, and so does the sandboxed engine;
    # without it start-up fails, which ends the process with 101 and the
    # error on standard error.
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
                # Nothing shows the client's decision: pace the next click so
                # that it does not cut this navigation short. What was opened
                # is read after the barrier below.
                t.settle(1.5)
            else:
                t.check(c.wait_opened(url), f"{way}: {url} was not handed on; opened: {c.opened()}")
    t.barrier(c)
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
    t.barrier(c)
    t.check(c.opened() == [] and c.opened_elsewhere() == [],
            f"the frame opened {c.opened() + c.opened_elsewhere()}")

    # The main frame's navigations go to the browser: a link, the page's
    # script, and a link in the frame that targets the top frame.
    for name, url in (("link", LINK_FROM_CONSOLE_URL), ("script", SCRIPT_FROM_CONSOLE_URL),
                      ("frame's link", FRAME_TOP_LINK_URL)):
        click_box(t, c, boxes[name])
        t.check(c.wait_opened(url), f"the {name} did not send {url} to the browser; "
                f"opened: {c.opened()}")
    t.barrier(c)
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


# ------------------------------------------------------------- sandbox
def web_processes(client):
    """The running web processes among the client's descendants."""
    parents = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue  # ended meanwhile
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if state not in "ZX":
            parents[int(entry)] = int(parent)
    family, grew = {client.proc.pid}, True
    while grew:
        grown = family | {pid for pid, parent in parents.items() if parent in family}
        family, grew = grown, grown != family
    found = []
    for pid in family:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read() == "WebKitWebProces\n":  # the kernel keeps 15 bytes
                    found.append(pid)
        except FileNotFoundError:
            pass
    return found


def check_web_processes(t, client, sandboxed):
    """The console's web processes run in namespaces of their own and do not
    see a file of the home folder (`sandboxed`), or the other way round; the
    frame gate's socket they see either way."""
    secret = os.path.join(client.home, "secret.txt")
    with open(secret, "w") as f:
        f.write("not for pages\n")
    run_dir = os.path.join(client.home, "run")
    gate = [e for e in os.listdir(run_dir) if e.startswith("ws-frame-gate-")]
    t.check(len(gate) == 1, f"the run-time folder holds {os.listdir(run_dir)}")
    socket = os.path.join(run_dir, gate[0], "socket")
    web = web_processes(client)
    t.check(web, "the client has no web process")

    def namespace(pid, kind):
        return os.readlink(f"/proc/{pid}/ns/{kind}")

    def seen_by(pid, path):  # as the process sees the file system
        return os.path.exists(f"/proc/{pid}/root{path}")

    me = client.proc.pid
    t.check(seen_by(me, secret), "the client does not see its own home folder")
    for pid in web:
        for kind in ("mnt", "net", "pid"):
            own = namespace(pid, kind) != namespace(me, kind)
            t.check(own == sandboxed, f"web process {pid}: {kind} namespace "
                    f"{namespace(pid, kind)}, the client's {namespace(me, kind)}")
        t.check(seen_by(pid, secret) != sandboxed,
                f"web process {pid} {'sees' if sandboxed else 'does not see'} {secret}")
        t.check(seen_by(pid, socket), f"web process {pid} does not see the gate's {socket}")


def sandbox_lines(client):
    return [line for line in client.stderr().splitlines() if "sandbox" in line]


@scenario("desktop")
def console_runs_sandboxed_without_the_home_folder(t):
    t.service.set_mode("none")
    c = t.client()
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")
    c.find_window()
    t.wait_state(c, "console")
    check_web_processes(t, c, sandboxed=True)
    t.check(sandbox_lines(c) == [], f"the client said: {sandbox_lines(c)}")


@scenario("desktop")
def where_the_sandbox_cannot_start_the_client_runs_without_it_and_says_so(t):
    # bwrap, as a system without unprivileged user namespaces answers it.
    failing = os.path.join(t.desktop.root, "failing-bwrap")
    with open(failing, "w") as f:
        f.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n")
    os.chmod(failing, 0o755)
    t.service.set_mode("none")
    c = t.client(prefix=["unshare", "--mount", "--", "/bin/sh", "-c",
                         'mount --bind "$0" /usr/bin/bwrap && exec "$1"', failing])
    t.check(t.service.wait_count("GET", CONSOLE_PATH, 1, 40), "the console was never loaded")
    c.find_window()
    t.wait_state(c, "console")
    check_web_processes(t, c, sandboxed=False)
    lines = sandbox_lines(c)
    t.check(len(lines) == 1 and "No permissions to create new namespace" in lines[0],
            f"expected one line on the sandbox and why: {c.stderr()!r}")


# ------------------------------------------------ the main frame's boundary
# The console page itself leads the window away: redirects from the
# service's own hosts, history changes while such a load is pending, and a
# plain-HTTP page of the service. One client a scenario: its console page
# runs a list of steps, one a click, and reports what it is when asked.
NEXT_COLOUR = (0x8E, 0x24, 0xAA)
REPORT_COLOUR = (0x00, 0x83, 0x8F)


def stepping_console_script(steps, start=None):
    """Console-page script. A click on its 'next' block runs the next of
    `steps`: "go" sets location.href, "post" submits a form there, "load"
    loads the address as a frame, an image and a fetch and posts a "settled"
    report once all three are done; a step's "history" plan has the page
    call pushState or replaceState `count` times, `every` ms apart, from `at`
    ms on, while its load is pending. A click on the 'report' block posts
    what the page is now: a marker of this document, the steps it ran,
    location.href, history.length, and when (Date.now()) it changed its
    history. With `start`, a console of another origin first replaces itself
    with that address."""
    return """
(function () {
  var steps = %s, start = %s;
  if (start && location.origin !== new URL(start).origin) { location.replace(start); return; }
  var marker = String(Math.random()).slice(2), done = 0, changes = [], outcomes = {};
  function post(kind) {
    fetch('/e2e/result', {method: 'POST', body: JSON.stringify({kind: kind, marker: marker,
      done: done, href: location.href, history: history.length, changes: changes,
      outcomes: outcomes})});
  }
  function change(plan) {
    var left = plan.count;
    setTimeout(function tick() {
      history[plan.op + 'State'](null, '', '?' + plan.op + '=' + changes.push(Date.now()));
      if (--left > 0) setTimeout(tick, plan.every);
    }, plan.at);
  }
  var run = {
    go: function (step) { location.href = step.url; },
    post: function (step) {
      var form = document.createElement('form'), field = document.createElement('input');
      form.method = 'post'; form.action = step.url;
      field.type = 'hidden'; field.name = 'from'; field.value = 'console';
      form.appendChild(field); document.body.appendChild(form); form.submit();
    },
    load: function (step) {
      var left = 3;
      function settled(name, outcome) {
        outcomes[name] = outcome;
        if (--left === 0) post('settled');
      }
      var frame = document.createElement('iframe');
      frame.onload = function () { settled('frame', 'load'); };
      frame.src = step.url;
      frame.style.cssText = 'position:fixed;left:700px;top:150px;width:500px;height:400px;border:0';
      document.body.appendChild(frame);
      var image = new Image();
      image.onload = function () { settled('image', 'load'); };
      image.onerror = function () { settled('image', 'error'); };
      image.src = step.url;
      fetch(step.url).then(function (r) { settled('fetch', r.status); },
                           function (e) { settled('fetch', 'failed: ' + e); });
    }
  };
  document.addEventListener('DOMContentLoaded', function () {
    function block(top, colour, action) {
      var b = document.createElement('div');
      b.style.cssText = 'position:fixed;left:100px;top:' + top +
          'px;width:500px;height:120px;background:' + colour;
      b.addEventListener('click', action);
      document.body.appendChild(b);
    }
    block(150, '%s', function () {
      var step = steps[done++];
      if (step.history) change(step.history);
      run[step.kind](step);
    });
    block(310, '%s', function () { post('report'); });
    document.body.style.userSelect = 'none';
  });
})();
""" % (json.dumps(steps), json.dumps(start), "#%02x%02x%02x" % NEXT_COLOUR,
       "#%02x%02x%02x" % REPORT_COLOUR)


def outside(scheme, name):
    """A page of the outside host (served on both ports)."""
    return f"{scheme}://{UNTRUSTED_HOST}{AWAY_PATH}{name}"


def hop(scheme, code, to, delay=None, host=CDN_HOST):
    """An address of the service's that redirects to `to`."""
    query = {"code": code, "to": to}
    if delay:
        query["delay"] = delay
    return f"{scheme}://{host}{REDIRECT_PATH}?{urllib.parse.urlencode(query)}"


class SteppingConsole:
    """A client whose console page runs steps (stepping_console_script).

    Barriers. A step's refusal is decided when the browser is handed its
    address. That the window did not leave the console is shown by the page
    itself: asked by a click after the refusal, the same document (marker,
    steps run) reports. An error page would replace that document, but the
    engine shows it only after the refused load has failed, which need not be
    before the report: what is ordered after it is the next step's refusal,
    since the main frame loads one document at a time (the page's next
    navigation either comes after the error page, which then has taken the
    click, or cancels it). So each scenario ends with a step whose refusal
    shows no error page (a direct navigation to the outside host); the
    screenshot after its report covers the step before it."""

    def __init__(self, t, steps, start=None):
        self.t, self.steps, self.done = t, steps, 0
        t.service.set_mode("none")
        t.service.serve_plain_http()
        t.service.console_script = stepping_console_script([page for _, page, _ in steps], start)
        self.client = t.client()
        self.client.find_window()
        self.marker = None
        image = t.wait_state(self.client, "console", timeout=40, label="console-steps")
        # With `start` the first console goes on to the second, which draws them.
        image = wait_until(lambda: self._with_blocks(self.client.capture()), 15) or image
        self.next_box, self.report_box = image.box_of(NEXT_COLOUR)[0], image.box_of(REPORT_COLOUR)[0]
        t.check(self.next_box and self.report_box, "the console page shows no step blocks")
        first = self.report("start")
        self.marker, self.history = first["marker"], first["history"]

    @staticmethod
    def _with_blocks(image):
        return image if image.box_of(NEXT_COLOUR)[1] and image.box_of(REPORT_COLOUR)[1] else None

    def reports(self, kind):
        return [r for r in map(json.loads, self.t.service.results) if r["kind"] == kind]

    def report(self, label):
        """The page's report, asked for now: it must come from the same
        console document, which has run every step so far."""
        t, before = self.t, len(self.reports("report"))
        click_box(t, self.client, self.report_box)
        if not t.service.wait_for(lambda _: len(self.reports("report")) > before, 15):
            image = self.shot(f"{label}-no-report")
            shows = "the console" if image.fraction_of(CONSOLE_COLOUR) > 0.5 else "another page"
            raise Failure(f"{label}: the console page did not answer; the window shows {shows} "
                          f"(see {image.path}); opened: {self.client.opened()}")
        report = self.reports("report")[-1]
        href = urllib.parse.urlsplit(report["href"])
        t.check(href.hostname == CDN_HOST and href.path == CONSOLE_PATH,
                f"{label}: the page reports {report['href']}")
        t.check(report["marker"] == (self.marker or report["marker"])
                and report["done"] == self.done,
                f"{label}: another console document answered: {report}")
        return report

    def shot(self, label):
        image = self.client.capture()
        image.save_png(self.t.shot_path(label))
        return image

    def shows_console(self, label, away_allowed=False):
        image = self.shot(label)
        self.t.check(image.fraction_of(CONSOLE_COLOUR) > 0.5,
                     f"{label}: the window does not show the console (see {image.path})")
        for name, colour in (("outside page", AWAY_COLOUR),
                             ("download centre", DOWNLOAD_CENTRE_COLOUR)):
            self.t.check(away_allowed or not image.box_of(colour)[1],
                         f"{label}: the window shows the {name} (see {image.path})")
        return image

    def ran_outside(self, where):
        return [r for r in self.t.service.log() if r.host == UNTRUSTED_HOST
                and r.path == AWAY_RAN_PATH and f"where={where}" in r.query]

    def run_next(self, label, opens):
        """Clicks 'next' and waits until the client refused the step: until
        the browser was handed `opens`, or (`opens` None: a refusal that
        opens nothing) until the service has been asked for the step's last
        hop. Fails at once when the outside page ran as the window's document."""
        t, c = self.t, self.client
        page = self.steps[self.done][1]
        click_box(t, c, self.next_box)
        self.done += 1
        if opens is None:
            last_hop = urllib.parse.urlsplit(page["url"])
            t.check(t.service.wait_for(lambda log: any(
                r.path == REDIRECT_PATH and r.query == last_hop.query for r in log), 15),
                f"{label}: the hop was never asked for")
            return
        outcome = wait_until(lambda: ("loaded" if self.ran_outside("top") else
                                      "opened" if opens in c.opened() else None), 20)
        if outcome != "opened":
            image = self.shot(f"{label}-{outcome or 'nothing'}")
            raise Failure(f"{label}: " + (
                f"the outside page loaded in the window (see {image.path})" if outcome else
                f"{opens} was never handed to the browser") + f"; opened: {c.opened()}")

    def changed_history_while_loading(self, label, page, report):
        """Whether the page's history changes of the step fell while its load
        was pending. While the window loads, the page's fetches fail at once
        and what it draws does not reach the screen: it can act on its timers
        only, and tell when afterwards. By the system's clock, which the page
        and the service share: after the hop came, and before it answered
        (which is not before it came plus its delay)."""
        calls = [c / 1000 for c in report["changes"][self.changes:]]
        self.changes = len(report["changes"])
        query = urllib.parse.urlsplit(page["url"]).query
        came = [r.wall for r in self.t.service.log() if r.path == REDIRECT_PATH and r.query == query]
        answered = came[0] + float(urllib.parse.parse_qs(query)["delay"][0]) if came else 0
        self.t.check(len(calls) == page["history"]["count"] and came
                     and max(calls) < answered and any(c > came[0] for c in calls),
                     f"{label}: the history changes ({calls}) did not fall while the hop was "
                     f"pending (it came at {came}, answered after {answered})")

    def run(self):
        """Every step: refused, and the console stays, with no error page and
        with history only as its own calls made it."""
        self.changes = 0
        for label, page, opens in self.steps:
            self.run_next(label, opens)
            report = self.report(label)
            plan = page.get("history") or {}
            if plan:
                self.changed_history_while_loading(label, page, report)
            if plan.get("op") == "push":
                self.history += plan["count"]
            self.t.check(report["history"] == self.history,
                         f"{label}: history.length is {report['history']}, not {self.history}")
            self.shows_console(label)
        opened = [opens for _, _, opens in self.steps if opens]
        self.t.check(self.client.opened() == opened,
                     f"the browser was asked for {self.client.opened()}, not {opened}")
        self.t.check(self.client.opened_elsewhere() == [],
                     f"other programs were asked for {self.client.opened_elsewhere()}")
        self.t.check(not self.ran_outside("top"), "an outside page ran in the window")


def last_step():
    """A refusal with no error page to wait for: it closes a list of steps."""
    address = outside("http", "last")
    return ("direct-to-outside", {"kind": "go", "url": address}, address)


def redirects_while_history_changes():
    """Steps: the console goes to an address of the service that redirects
    to the outside host, and changes its own history while that load is
    pending: a burst of pushState or replaceState calls from a timer while
    the hop takes 1 s, or one pushState 300 ms in while it takes 1.5 s."""
    def burst(op):
        return {"op": op, "at": 20, "count": 8, "every": 25}

    single = {"op": "push", "at": 300, "count": 1, "every": 0}
    steps = []
    for n, (scheme, plan, delay) in enumerate((
            ("https", burst("push"), 1), ("http", burst("push"), 1),
            ("https", burst("replace"), 1), ("http", burst("replace"), 1),
            ("http", single, 1.5), ("https", single, 1.5)), 1):
        target = outside("http", f"x?s={n}")
        label = f"{scheme}-hop-{plan['op']}-" + ("burst" if plan["count"] > 1 else "at-300ms")
        steps.append((label, {"kind": "go", "url": hop(scheme, 302, target, delay),
                              "history": plan}, target))
    return steps


@scenario("desktop")
def redirect_away_while_history_changes_keeps_the_console(t):
    SteppingConsole(t, redirects_while_history_changes() + [last_step()]).run()


CUSTOM_SCHEME_TARGET = "x-orvane-e2e:run?from=redirect"


def refused_redirects():
    """Steps: redirects from the service's hosts to where the window may not
    go: every redirect code, from http and https hops, a 303 after a form's
    POST, to the outside host, to the custom scheme of an installed program,
    to the service's download paths, and over two hops."""
    steps = []

    def add(label, kind, url, opens):
        steps.append((label, {"kind": kind, "url": url}, opens))

    n = 0
    for code in (301, 302, 303, 307, 308):
        for hop_scheme, target_scheme in (("https", "http"), ("http", "https")):
            n += 1
            target = outside(target_scheme, f"r?s={n}")
            add(f"{code}-{hop_scheme}-hop-to-{target_scheme}-outside", "go",
                hop(hop_scheme, code, target), target)
    for hop_scheme in ("https", "http"):
        n += 1
        target = outside("http", f"r?s={n}")
        add(f"303-form-post-{hop_scheme}-hop", "post", hop(hop_scheme, 303, target), target)
    for hop_scheme, code in (("https", 302), ("http", 301)):
        add(f"{code}-{hop_scheme}-hop-to-custom-scheme", "go",
            hop(hop_scheme, code, f"{CUSTOM_SCHEME_TARGET}-{hop_scheme}"), None)
        n += 1
        target = outside("https", f"r?s={n}")  # after it, a refusal to wait for
        add(f"302-{hop_scheme}-hop-after-custom-scheme", "go", hop(hop_scheme, 302, target),
            target)
    for hop_scheme, code, target in (
            ("https", 302, f"{CDN}/app/e2e-package?s=1"),
            ("http", 307, f"{CDN}/api/client/download.php?action=file&s=2"),
            ("http", 303, f"http://{CDN_HOST}/app/?s=3")):
        add(f"{code}-{hop_scheme}-hop-to-download-path", "go", hop(hop_scheme, code, target),
            target)
    n += 1
    target = outside("http", f"r?s={n}")
    add("two-hops-to-outside", "go",
        hop("http", 302, hop("https", 307, target), host=SERVICE_DOMAIN), target)
    target = f"http://{CDN_HOST}/api/client/download.php?action=file&s=4"
    add("two-hops-to-download-path", "go", hop("https", 301, hop("http", 308, target)), target)
    return steps


@scenario("desktop")
def refused_redirects_keep_the_console_without_error_page(t):
    SteppingConsole(t, refused_redirects() + [last_step()]).run()
    t.check(not any(r.host == UNTRUSTED_HOST and r.method == "POST" for r in t.service.log()),
            "a form's POST reached the outside host")


PLAIN_CONSOLE_URL = f"http://{CDN_HOST}{CONSOLE_PATH}"


@scenario("desktop")
def plain_http_page_frames_what_the_window_refused(t):
    # On the console served over plain HTTP, the window refuses an outside
    # address; then the page loads that same address as a frame, an image and
    # a fetch: they load in place, and nothing more is opened.
    target = outside("http", "y")
    console = SteppingConsole(t, [("direct-to-outside", {"kind": "go", "url": target}, target),
                                  ("frame-image-fetch", {"kind": "load", "url": target}, None)],
                              start=PLAIN_CONSOLE_URL)
    c = console.client
    t.check(console.reports("report")[0]["href"].startswith(PLAIN_CONSOLE_URL),
            "the console did not move to plain HTTP")
    label, _, opens = console.steps[0]
    console.run_next(label, opens)
    console.report(label)
    console.shows_console(label)
    # The page reports once the frame, the image and the fetch are all done:
    # by then the client has decided on each of their requests.
    click_box(t, c, console.next_box)
    console.done += 1
    if not t.service.wait_for(lambda _: console.reports("settled"), 15):
        console.shot("not-settled")
        raise Failure(f"the frame, image and fetch never all finished; opened: {c.opened()}")
    outcomes = console.reports("settled")[0]["outcomes"]
    t.check(outcomes.get("fetch") == 200, f"the fetch did not load: {outcomes}")
    t.check(wait_until(lambda: console.ran_outside("frame"), 15),
            f"the outside page did not run in the frame; outcomes {outcomes}")

    def frame_shown():
        image = c.capture()
        return image if image.box_of(AWAY_COLOUR)[1] else None

    image = wait_until(frame_shown, 10)
    t.check(image, "the frame does not show the outside page")
    image.save_png(t.shot_path("frame-in-console"))
    console.report("after-load")
    console.shows_console("after-load", away_allowed=True)
    t.check(c.opened() == [target], f"the browser was asked for {c.opened()}, not just {target}")
    t.check(c.opened_elsewhere() == [], f"other programs were asked for {c.opened_elsewhere()}")
    t.check(not console.ran_outside("top"), "the outside page ran in the window")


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
