// The shell page's ways out: console, offline card, up-to-date card, and the
// requests it makes on the way.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openShell, card, cardState, waitForRow, waitForConsole, json, ok, release,
  NO_UPDATE, FAIL, TEXT, OFFLINE_CARD, CONSOLE_URL, CHECK_BASE, CHECK_QUERY_WINDOWS,
  DOWNLOAD_CENTER_URL, PAGE_ORIGIN, CDN_ORIGIN, until, pageBytes,
} from './harness.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });


// Replies that count as a check without update: straight to the console.
const NO_UPDATE_REPLIES = [
  ['has_update false', NO_UPDATE],
  ['code as text "1"', json({ code: '1', data: { has_update: false } })],
  ['error status with a JSON success', { ...NO_UPDATE, status: 500 }],
  ['404 status with a JSON success', { ...NO_UPDATE, status: 404 }],
  ['data an empty object', ok({})],
  ['has_update without latest', ok({ has_update: true })],
  ['has_update with latest null', ok({ has_update: true, latest: null })],
  ['has_update with latest empty text', ok({ has_update: true, latest: '' })],
  ['has_update 0 with latest', ok({ has_update: 0, latest: { version_name: '9' } })],
  ['latest without has_update', ok({ latest: { version_name: '9' } })],
  ['data a non-empty text', ok('yes')],
  ['data a number', ok(7)],
  ['__proto__ member does not leak into data', json({ code: 1, data: JSON.parse('{"__proto__":{"has_update":true,"latest":{"version_name":"9"}}}') })],
  ['text/html content type with a JSON body', { ...NO_UPDATE, contentType: 'text/html' }],
];

// Replies that count as a failed check.
const FAILED_REPLIES = [
  ['no connection', FAIL],
  ['code 0', json({ code: 0, data: { has_update: false } })],
  ['code 2', json({ code: 2, data: { has_update: false } })],
  ['code absent', json({ data: { has_update: false } })],
  ['code "0"', json({ code: '0', data: { has_update: false } })],
  ['code true', json({ code: true, data: { has_update: false } })],
  ['code [1]', json({ code: [1], data: { has_update: false } })],
  ['code {}', json({ code: {}, data: { has_update: false } })],
  ['data null', json({ code: 1, data: null })],
  ['data absent', json({ code: 1 })],
  ['data false', json({ code: 1, data: false })],
  ['data 0', json({ code: 1, data: 0 })],
  ['data empty text', json({ code: 1, data: '' })],
  ['JSON null', json(null)],
  ['JSON number', json(1)],
  ['JSON array', json([{ code: 1, data: { has_update: false } }])],
  ['HTML error page', { status: 502, contentType: 'text/html', body: '<html><body>Bad Gateway</body></html>' }],
  ['empty body', { body: '' }],
  ['truncated JSON', { body: '{"code":1,"data":{' }],
  // (Interception fills in a missing allow-origin header, so refuse with another origin.)
  ['cross-origin read refused', { ...NO_UPDATE, cors: false, headers: { 'Access-Control-Allow-Origin': CDN_ORIGIN } }],
];

describe('check request', { concurrency: 4 }, () => {
  it('is served from a page with every build setting filled in', () => {
    const page = pageBytes().toString('utf8');
    assert.doesNotMatch(page, /@[A-Z_]+@/);
    for (const url of [CONSOLE_URL, CHECK_BASE, DOWNLOAD_CENTER_URL]) assert.ok(page.includes(`'${url}'`), url);
  });

  it('asks once with platform, version code and channel in order, without credentials', async () => {
    const shell = await openShell(browser, { check: { ...NO_UPDATE, headers: { 'Set-Cookie': 'track=1; Secure; SameSite=None; Path=/' } } });
    try {
      await waitForConsole(shell.page);
      const checks = shell.checkRequests();
      assert.equal(checks.length, 1);
      assert.equal(checks[0].method(), 'GET');
      assert.equal(checks[0].url(), CHECK_BASE + CHECK_QUERY_WINDOWS);
      const headers = await checks[0].allHeaders();
      assert.equal(headers.cookie, undefined);
      assert.equal(headers.authorization, undefined);
      assert.equal(headers.origin, PAGE_ORIGIN);
      // A cookie offered by the reply is not kept.
      const names = (await shell.context.cookies()).map((c) => c.name);
      assert.deepEqual(names, ['sid']);
      // The page loads nothing but itself, the check and then the console.
      const urls = shell.requests.map((r) => r.url());
      assert.deepEqual(urls, [`${PAGE_ORIGIN}/index.html`, CHECK_BASE + CHECK_QUERY_WINDOWS, CONSOLE_URL]);
    } finally {
      await shell.close();
    }
  });
});

describe('start without a query', { concurrency: 4 }, () => {
  for (const [name, reply] of NO_UPDATE_REPLIES) {
    it(`no update (${name}) goes to the console without probing`, async () => {
      const shell = await openShell(browser, { check: reply });
      try {
        await waitForConsole(shell.page);
        assert.equal(shell.probeRequests().length, 0);
      } finally {
        await shell.close();
      }
    });
  }

  for (const [name, reply] of FAILED_REPLIES) {
    it(`failed check (${name}) probes the download centre, then goes to the console`, async () => {
      const shell = await openShell(browser, { check: reply, probe: 200 });
      try {
        await waitForConsole(shell.page);
        assert.equal(shell.checkRequests().length, 1);
        const probes = shell.probeRequests();
        assert.equal(probes.length, 1);
        assert.equal(probes[0].method(), 'HEAD');
        assert.equal((await probes[0].allHeaders()).cookie, undefined);
      } finally {
        await shell.close();
      }
    });
  }

  for (const status of [204, 301, 404, 500, 503]) {
    it(`a probe answered with ${status} counts as reachable`, async () => {
      const shell = await openShell(browser, { check: FAIL, probe: status });
      try {
        await waitForConsole(shell.page);
        assert.equal(shell.probeRequests().length, 1);
      } finally {
        await shell.close();
      }
    });
  }

  it('a failed probe shows the offline card, whose buttons check again', async () => {
    const replies = [FAIL, FAIL, NO_UPDATE];
    const shell = await openShell(browser, { check: (n) => replies[n], probe: 'abort' });
    try {
      await waitForRow(shell.page);
      assert.deepEqual(await card(shell.page), OFFLINE_CARD);
      assert.equal(shell.page.url(), `${PAGE_ORIGIN}/index.html`);
      assert.equal(shell.probeRequests().length, 1);

      await shell.page.click('#secondaryBtn');
      await until(() => shell.probeRequests().length === 2);
      await waitForRow(shell.page);
      assert.equal(shell.checkRequests().length, 2);
      assert.equal(shell.probeRequests().length, 2);
      assert.deepEqual(await card(shell.page), OFFLINE_CARD);

      await shell.page.click('#primaryBtn');
      await waitForConsole(shell.page);
      assert.equal(shell.checkRequests().length, 3);
      assert.equal(shell.probeRequests().length, 2);
    } finally {
      await shell.close();
    }
  });
});

describe('manual check', { concurrency: 4 }, () => {
  const MANUAL_QUERIES = [
    '?action=check_update',
    '?from=tray&action=check_update',
    '?reaction=check_updates',
    '?x=1&action=check_update&y=2',
  ];
  const NOT_MANUAL = [
    '?action=check',
    '?Action=Check_Update',
    '#action=check_update',
    '?action%3Dcheck_update',
  ];

  for (const query of MANUAL_QUERIES) {
    it(`"${query}": a failed check shows the offline card at once, without a probe`, async () => {
      const shell = await openShell(browser, { query, check: FAIL, probe: 200 });
      try {
        await waitForRow(shell.page);
        assert.deepEqual(await card(shell.page), OFFLINE_CARD);
        assert.equal(shell.probeRequests().length, 0);
      } finally {
        await shell.close();
      }
    });

    it(`"${query}": no update shows the up-to-date card and stays`, async () => {
      const shell = await openShell(browser, { query, check: NO_UPDATE });
      try {
        await waitForRow(shell.page);
        assert.deepEqual(await card(shell.page),
          { status: TEXT.upToDate, notes: null, primary: TEXT.back, secondary: null });
        await shell.page.clock.runFor(60000);
        assert.equal(shell.page.url(), `${PAGE_ORIGIN}/index.html${query}`);
        const depth = await shell.page.evaluate(() => history.length);
        await shell.page.click('#primaryBtn');
        await waitForConsole(shell.page);
        // The console replaces the shell page in the history.
        assert.equal(await shell.page.evaluate(() => history.length), depth);
      } finally {
        await shell.close();
      }
    });
  }

  for (const query of NOT_MANUAL) {
    it(`"${query}" is not a manual check`, async () => {
      const shell = await openShell(browser, { query, check: NO_UPDATE });
      try {
        await waitForConsole(shell.page);
      } finally {
        await shell.close();
      }
    });
  }

  it('the offline card\'s buttons run the manual check again', async () => {
    const replies = [FAIL, FAIL, FAIL, NO_UPDATE];
    const shell = await openShell(browser, { query: '?action=check_update', check: (n) => replies[n] });
    try {
      for (const [button, checks] of [['#primaryBtn', 2], ['#secondaryBtn', 3]]) {
        await waitForRow(shell.page);
        await shell.page.click(button);
        await until(() => shell.checkRequests().length === checks);
        await waitForRow(shell.page);
        assert.deepEqual(await card(shell.page), OFFLINE_CARD);
        assert.equal(shell.checkRequests().length, checks);
      }
      await shell.page.click('#primaryBtn');
      await shell.page.getByText(TEXT.upToDate).waitFor();
      await waitForRow(shell.page);
      assert.deepEqual(await card(shell.page),
        { status: TEXT.upToDate, notes: null, primary: TEXT.back, secondary: null });
      assert.equal(shell.probeRequests().length, 0);
    } finally {
      await shell.close();
    }
  });

  it('the checking state hides the buttons and notes while the check runs', async () => {
    const replies = [FAIL, { hold: true }];
    const shell = await openShell(browser, { query: '?action=check_update', check: (n) => replies[n] });
    try {
      await waitForRow(shell.page);
      await shell.page.click('#primaryBtn');
      await until(() => shell.held() === 1);
      assert.deepEqual(await card(shell.page),
        { status: TEXT.checking, notes: null, primary: null, secondary: null });
      shell.release(release());
      await shell.page.getByText(TEXT.optional('1.1.0')).waitFor();
    } finally {
      await shell.close();
    }
  });
});

describe('platform', { concurrency: 4 }, () => {
  const AGENTS = [
    ['Windows', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows'],
    ['Mac', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'macos'],
    ['lower-case mac os x', 'customagent/1.0 (mac os x 14)', 'macos'],
    ['upper-case MACINTOSH', 'CUSTOMAGENT (MACINTOSH)', 'macos'],
    ['Linux', 'Mozilla/5.0 (X11; Linux x86_64)', 'windows'],
    ['Mac without the words', 'Mozilla/5.0 (MacPPC)', 'windows'],
  ];
  for (const [name, userAgent, platform] of AGENTS) {
    it(`${name} user agent gives "${platform}" in the query and the version label`, async () => {
      const shell = await openShell(browser, { query: '?action=check_update', userAgent });
      try {
        await waitForRow(shell.page);
        assert.equal((await cardState(shell.page)).version, `客户端 ${platform} v1.0.0 (100)`);
        assert.equal(shell.checkRequests()[0].url(),
          `${CHECK_BASE}?platform=${platform}&version_code=100&channel=stable`);
      } finally {
        await shell.close();
      }
    });
  }
});

describe('download centre link', { concurrency: 4 }, () => {
  it('points at the download centre without a target', async () => {
    const shell = await openShell(browser, { check: { hold: true } });
    try {
      const link = shell.page.locator('.meta a');
      assert.equal(await link.getAttribute('href'), DOWNLOAD_CENTER_URL);
      assert.equal(await link.getAttribute('target'), null);
      assert.equal(await link.textContent(), '下载中心 /app/');
    } finally {
      await shell.close();
    }
  });
});
