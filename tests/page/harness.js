// Drives the shell page in headless Chromium. Every request is answered by
// interception: the page itself under http://shell.localhost, the service's
// addresses on the CDN host, and nothing else leaves the browser.
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

// The build's settings and page, as CMake hands them over (ctest -L page).
function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the page tests through ctest, which passes the build's settings`);
  return value;
}

export const CDN_HOST = setting('CDN_HOST');
export const CDN_ORIGIN = `https://${CDN_HOST}`;
export const CONSOLE_URL = `${CDN_ORIGIN}/api/wxapi/view/index.php`;
export const DOWNLOAD_CENTER_URL = `${CDN_ORIGIN}/app/`;
export const CHECK_BASE = `${CDN_ORIGIN}/api/client/check.php`;
export const PAGE_ORIGIN = 'http://shell.localhost';
export const CHECK_QUERY_WINDOWS = '?platform=windows&version_code=100&channel=stable';

export const WINDOWS_UA =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) ' +
  'Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0';
export const MAC_UA =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) ' +
  'Chrome/126.0.0.0 Safari/537.36';

// The bytes the executable serves (dumped from its asset table).
export function pageBytes() {
  return readFileSync(setting('SHELL_PAGE'));
}

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export async function launchBrowser() {
  // launch() gives the browser a fresh, temporary user data dir.
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// Reply builders for the check endpoint.
export const json = (value, extra = {}) => ({ body: JSON.stringify(value), ...extra });
export const ok = (data) => json({ code: 1, data });
export const NO_UPDATE = ok({ has_update: false, force_update: false });
export const release = (latest = {}, more = {}) => ok({
  has_update: true,
  force_update: false,
  latest: { version_name: '1.1.0', changelog: '修复若干问题', ...latest },
  ...more,
});
export const FAIL = { abort: true };
export const HOLD = { hold: true };

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

// A held check: the reply it is given, and when the browser has taken or
// refused that reply.
function heldCheck() {
  return { reply: deferred(), handled: deferred() };
}

// Opens the shell page in a fresh context.
//   check(n): reply for the n-th check (0-based) or a fixed reply object:
//     { status, body, headers, contentType, cors=true } | FAIL | HOLD
//   probe: status of the HEAD answer to the download centre, or 'abort'.
// The page's clock stands still (tests move it with page.clock.runFor), so
// the check's 6 s limit fires only when a test wants it, however slow the
// machine is; and a test shows that the page stays by running its clock on.
export async function openShell(browser, {
  query = '', userAgent = WINDOWS_UA, check = NO_UPDATE, probe = 200,
  viewport = { width: 1280, height: 820 },
} = {}) {
  const context = await browser.newContext({ userAgent, viewport, locale: 'zh-CN' });
  context.setDefaultTimeout(60000);
  // A session cookie on the service that must never travel with the page's requests.
  await context.addCookies([{
    name: 'sid', value: 'secret', domain: CDN_HOST, path: '/', secure: true, sameSite: 'None',
  }]);
  const requests = [];
  const held = [];
  let checks = 0;
  context.on('request', (request) => requests.push(request));
  await context.route('**/*', async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (url.origin === PAGE_ORIGIN && url.pathname === '/index.html') {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: pageBytes() });
    }
    if (url.origin === CDN_ORIGIN && url.pathname === '/api/client/check.php') {
      const reply = typeof check === 'function' ? check(checks++) : (checks++, check);
      if (reply.hold) {
        const d = heldCheck();
        held.push(d);
        const late = await d.reply.promise;
        // A request the page has given up on refuses the reply.
        await (late ? route.fulfill(fulfilment(late)) : route.abort()).catch(() => {});
        return d.handled.resolve();
      }
      if (reply.abort) return route.abort('connectionrefused');
      return route.fulfill(fulfilment(reply));
    }
    if (url.origin === CDN_ORIGIN && url.pathname === '/app/' && request.method() === 'HEAD') {
      if (probe === 'abort') return route.abort('connectionrefused');
      return route.fulfill({ status: probe, body: '' });
    }
    if (url.origin === CDN_ORIGIN) {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: '<title>service</title>' });
    }
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  // (Paused far ahead: a loaded machine may take seconds between the two calls.)
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(24 * 3600 * 1000);
  await page.goto(`${PAGE_ORIGIN}/index.html${query}`);

  return {
    context,
    page,
    requests,
    // Lets a held check answer now (a reply object) or fail (nothing);
    // resolves once the browser has taken or refused the reply.
    release(reply) {
      return Promise.all(held.splice(0).map((d) => {
        d.reply.resolve(reply);
        return d.handled.promise;
      }));
    },
    held: () => held.length,
    checkRequests: () => requests.filter((r) => r.url().startsWith(CHECK_BASE)),
    probeRequests: () => requests.filter((r) => r.url() === DOWNLOAD_CENTER_URL),
    async close() {
      for (const d of held.splice(0)) d.reply.resolve(null);
      await context.close();
    },
  };
}

function fulfilment({ status = 200, body = '', headers = {}, contentType = 'application/json', cors = true }) {
  return {
    status,
    contentType,
    headers: { ...(cors ? { 'Access-Control-Allow-Origin': '*' } : {}), ...headers },
    body,
  };
}

// What the card shows: texts and which elements are displayed.
export async function cardState(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return !el.hidden && el.getClientRects().length > 0;
    };
    const text = (id) => document.getElementById(id).textContent;
    return {
      status: text('statusText'),
      notes: shown('notesText') ? text('notesText') : null,
      primary: shown('actionRow') && shown('primaryBtn') ? text('primaryBtn') : null,
      secondary: shown('actionRow') && shown('secondaryBtn') ? text('secondaryBtn') : null,
      version: text('verLabel'),
    };
  });
}

// The card as the user reads it: the status, the notes and the buttons shown.
export async function card(page) {
  const { status, notes, primary, secondary } = await cardState(page);
  return { status, notes, primary, secondary };
}

export async function waitForRow(page) {
  await page.locator('#actionRow').waitFor({ state: 'visible' });
}

export async function waitForConsole(page) {
  await page.waitForURL(CONSOLE_URL);
}

export const TEXT = {
  checking: '正在检查客户端版本与服务端连通性…',
  offline: '暂时无法连接到服务端（请检查本机网络或代理设置）。',
  offlineNotes: `目标地址：${CONSOLE_URL}`,
  reconnect: '重新连接工作台',
  retry: '再试检查更新',
  upToDate: '当前桌面端 v1.0.0 已是最新版本。',
  back: '返回工作台',
  download: '立即下载新版安装包',
  later: '稍后再说，进入工作台',
  defaultNotes: '请下载安装最新客户端以获取稳定功能与安全更新。',
  optional: (v) => `发现新版本：桌面客户端 v${v} 已发布（当前 v1.0.0）`,
  forced: (v) => `【强制升级】桌面客户端 v${v} 已发布（当前 v1.0.0）`,
};

export const OFFLINE_CARD = {
  status: TEXT.offline, notes: TEXT.offlineNotes, primary: TEXT.reconnect, secondary: TEXT.retry,
};

// Polls a condition on the test's side (request counts and the like).
export async function until(condition, { timeout = 10000, interval = 20 } = {}) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`condition not met within ${timeout} ms: ${condition}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}
