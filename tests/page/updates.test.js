// Update cards, the installer address, the check's time limit and bad
// service input.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openShell, card, waitForRow, waitForConsole, until, json, ok, release,
  NO_UPDATE, FAIL, TEXT, OFFLINE_CARD, CDN_ORIGIN, MAC_UA, PAGE_ORIGIN,
} from './harness.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });


// Nothing from the reply may turn into markup or run as script.
async function assertNoInjection(page) {
  const found = await page.evaluate(() => ({
    elements: document.body.querySelectorAll('img, b, i, iframe, svg, a:not(.meta a)').length,
    scripts: document.scripts.length,
    hit: window.__hit ?? null,
  }));
  assert.deepEqual(found, { elements: 0, scripts: 1, hit: null });
}

// Presses the installer button and returns the address the new window loads.
async function installerAddress(shell) {
  const [popup] = await Promise.all([
    shell.page.waitForEvent('popup'),
    shell.page.click('#primaryBtn'),
  ]);
  let navigation;
  await until(() => {
    navigation = shell.requests.find((r) => r.isNavigationRequest() && r.frame().page() === popup);
    return navigation;
  });
  return navigation.url();
}

const DEFAULT_INSTALLER = `${CDN_ORIGIN}/api/client/download.php?action=file&platform=windows&channel=stable`;

describe('update cards', { concurrency: 4 }, () => {
  for (const query of ['', '?action=check_update']) {
    it(`optional update${query ? ' (manual check)' : ''}: both buttons, the later one goes to the console`, async () => {
      const shell = await openShell(browser, { query, check: release() });
      try {
        await waitForRow(shell.page);
        assert.deepEqual(await card(shell.page),
          { status: TEXT.optional('1.1.0'), notes: '修复若干问题', primary: TEXT.download, secondary: TEXT.later });
        assert.equal(shell.probeRequests().length, 0);
        await shell.page.click('#secondaryBtn');
        await waitForConsole(shell.page);
      } finally {
        await shell.close();
      }
    });

    it(`forced update${query ? ' (manual check)' : ''}: only the installer button, and the page stays`, async () => {
      const shell = await openShell(browser, { query, check: release({ version_name: '2.0.0' }, { force_update: true }) });
      try {
        await waitForRow(shell.page);
        assert.deepEqual(await card(shell.page),
          { status: TEXT.forced('2.0.0'), notes: '修复若干问题', primary: TEXT.download, secondary: null });
        assert.equal(await installerAddress(shell), DEFAULT_INSTALLER);
        await shell.page.clock.runFor(60000);
        assert.equal(shell.page.url(), `${PAGE_ORIGIN}/index.html${query}`);
        assert.deepEqual((await card(shell.page)).secondary, null);
      } finally {
        await shell.close();
      }
    });
  }

  // force_update is taken by its truth value.
  for (const [force, forced] of [[1, true], ['yes', true], [0, false], [null, false], ['', false]]) {
    it(`force_update ${JSON.stringify(force)} gives ${forced ? 'a forced' : 'an optional'} card`, async () => {
      const shell = await openShell(browser, { check: release({}, { force_update: force }) });
      try {
        await waitForRow(shell.page);
        const state = await card(shell.page);
        assert.equal(state.status, forced ? TEXT.forced('1.1.0') : TEXT.optional('1.1.0'));
        assert.equal(state.secondary, forced ? null : TEXT.later);
      } finally {
        await shell.close();
      }
    });
  }

  it('a changelog with line breaks shows them', async () => {
    const changelog = '1. 修复登录问题\n2. 提升稳定性\r\n3. Faster start';
    const shell = await openShell(browser, { check: release({ changelog }) });
    try {
      await waitForRow(shell.page);
      const lines = await shell.page.locator('#notesText').innerText();
      assert.deepEqual(lines.split('\n'), ['1. 修复登录问题', '2. 提升稳定性', '3. Faster start']);
    } finally {
      await shell.close();
    }
  });

  it('after the offline card, an update card shows only its own texts and buttons', async () => {
    const replies = [FAIL, release({ changelog: '' }, { force_update: true }), FAIL, release()];
    const shell = await openShell(browser, { query: '?action=check_update', check: (n) => replies[n] });
    try {
      await waitForRow(shell.page);
      assert.deepEqual(await card(shell.page), OFFLINE_CARD);
      await shell.page.click('#secondaryBtn');
      await shell.page.getByText(TEXT.forced('1.1.0')).waitFor();
      assert.deepEqual(await card(shell.page),
        { status: TEXT.forced('1.1.0'), notes: TEXT.defaultNotes, primary: TEXT.download, secondary: null });
      // The installer button's handler is the only one: no check runs on a click.
      assert.equal(await installerAddress(shell), DEFAULT_INSTALLER);
      assert.equal(shell.checkRequests().length, 2);
    } finally {
      await shell.close();
    }
  });
});

describe('installer address', { concurrency: 4 }, () => {
  const CASES = [
    ['no platform or channel', {}, DEFAULT_INSTALLER],
    ['empty platform and channel', { platform: '', channel: '' }, DEFAULT_INSTALLER],
    ['null platform, channel 0', { platform: null, channel: 0 }, DEFAULT_INSTALLER],
    ['channel with a blank', { channel: 'beta test' },
      `${CDN_ORIGIN}/api/client/download.php?action=file&platform=windows&channel=beta%20test`],
    ['channel with & and =', { channel: 'a&b=c' },
      `${CDN_ORIGIN}/api/client/download.php?action=file&platform=windows&channel=a%26b%3Dc`],
    ['platform with a blank, / and CJK', { platform: 'win 64/平台' },
      `${CDN_ORIGIN}/api/client/download.php?action=file&platform=win%2064%2F%E5%B9%B3%E5%8F%B0&channel=stable`],
    // (Not "'": the browser itself escapes it in the address it loads.)
    ['unreserved marks stay', { channel: '-_.!~*()' },
      `${CDN_ORIGIN}/api/client/download.php?action=file&platform=windows&channel=-_.!~*()`],
    ['a lone surrogate counts as absent', { channel: '\ud800' }, DEFAULT_INSTALLER],
    ['channel an object', { channel: { a: 1 } }, DEFAULT_INSTALLER],
    ['proxy path appended unchanged', { proxy_download_url: '/dl/orvane-setup-1.1.0.exe?sig=a%2Fb&t=1' },
      `${CDN_ORIGIN}/dl/orvane-setup-1.1.0.exe?sig=a%2Fb&t=1`],
    ['proxy path wins over platform and channel', { proxy_download_url: '/api/client/download.php?id=7', platform: 'x', channel: 'y' },
      `${CDN_ORIGIN}/api/client/download.php?id=7`],
    ['empty proxy path', { proxy_download_url: '' }, DEFAULT_INSTALLER],
    ['proxy path null', { proxy_download_url: null }, DEFAULT_INSTALLER],
    ['proxy path an object', { proxy_download_url: { path: '/x' } }, DEFAULT_INSTALLER],
  ];
  for (const [name, latest, expected] of CASES) {
    it(name, async () => {
      const shell = await openShell(browser, { check: release(latest) });
      try {
        await waitForRow(shell.page);
        assert.equal(await installerAddress(shell), expected);
      } finally {
        await shell.close();
      }
    });
  }

  it('carries the Mac platform', async () => {
    const shell = await openShell(browser, { userAgent: MAC_UA, check: release() });
    try {
      await waitForRow(shell.page);
      assert.equal(await installerAddress(shell),
        `${CDN_ORIGIN}/api/client/download.php?action=file&platform=macos&channel=stable`);
    } finally {
      await shell.close();
    }
  });
});

describe('time limit', { concurrency: 4 }, () => {
  it('a reply after 6 s fails: probe, then the console', async () => {
    const shell = await openShell(browser, { check: { hold: true }, probe: 200 });
    try {
      await until(() => shell.held() === 1);
      await shell.page.clock.runFor(5990);
      assert.equal(shell.probeRequests().length, 0);
      assert.equal((await card(shell.page)).status, TEXT.checking);
      await shell.page.clock.runFor(20);
      await waitForConsole(shell.page);
      assert.equal(shell.probeRequests().length, 1);
    } finally {
      await shell.close();
    }
  });

  it('in a manual check, a reply after 6 s shows the offline card; a late answer changes nothing', async () => {
    const shell = await openShell(browser, { query: '?action=check_update', check: { hold: true } });
    try {
      await until(() => shell.held() === 1);
      await shell.page.clock.runFor(6010);
      await waitForRow(shell.page);
      assert.deepEqual(await card(shell.page), OFFLINE_CARD);
      await shell.release(release());
      assert.deepEqual(await card(shell.page), OFFLINE_CARD);
      assert.equal(shell.probeRequests().length, 0);
    } finally {
      await shell.close();
    }
  });

  it('a reply just inside the limit counts, and the card stays after the limit', async () => {
    const shell = await openShell(browser, { query: '?action=check_update', check: { hold: true } });
    try {
      await until(() => shell.held() === 1);
      await shell.page.clock.runFor(5900);
      shell.release(NO_UPDATE);
      await waitForRow(shell.page);
      await shell.page.clock.runFor(60000);
      assert.deepEqual(await card(shell.page),
        { status: TEXT.upToDate, notes: null, primary: TEXT.back, secondary: null });
    } finally {
      await shell.close();
    }
  });
});

describe('bad service input', { concurrency: 4 }, () => {
  const MARKUP = '<img src=x onerror="window.__hit=1"><b>粗体</b>';
  const SCRIPT = '<script>window.__hit=2</script><iframe src="javascript:window.top.__hit=3"></iframe>';
  // [name, data.latest (or the whole reply through `reply`), expected status version, expected notes]
  const CASES = [
    ['version_name a number', { version_name: 2 }, '2', '修复若干问题'],
    ['version_name an object', { version_name: { major: 1 } }, '', '修复若干问题'],
    ['version_name an object that cannot become text', { version_name: { toString: 1, valueOf: 1 } }, '', '修复若干问题'],
    ['version_name an array', { version_name: ['1', '2'] }, '', '修复若干问题'],
    ['version_name null', { version_name: null }, '', '修复若干问题'],
    ['version_name absent', { version_name: undefined }, '', '修复若干问题'],
    ['version_name markup', { version_name: MARKUP }, MARKUP, '修复若干问题'],
    ['changelog markup and script', { changelog: `${MARKUP}\n${SCRIPT}` }, '1.1.0', `${MARKUP}\n${SCRIPT}`],
    ['changelog empty', { changelog: '' }, '1.1.0', TEXT.defaultNotes],
    ['changelog null', { changelog: null }, '1.1.0', TEXT.defaultNotes],
    ['changelog an array', { changelog: ['a', 'b'] }, '1.1.0', TEXT.defaultNotes],
    ['changelog an object', { changelog: { zh: 'x' } }, '1.1.0', TEXT.defaultNotes],
    ['changelog a number', { changelog: 5 }, '1.1.0', '5'],
  ];
  for (const [name, latest, version, notes] of CASES) {
    it(name, async () => {
      const shell = await openShell(browser, { check: release(latest) });
      try {
        await waitForRow(shell.page);
        assert.deepEqual(await card(shell.page),
          { status: TEXT.optional(version), notes, primary: TEXT.download, secondary: TEXT.later });
        await assertNoInjection(shell.page);
        assert.equal(await installerAddress(shell), DEFAULT_INSTALLER);
      } finally {
        await shell.close();
      }
    });
  }

  // latest of another type is still a present release: the card shows with
  // what can be read from it.
  for (const latest of ['x', 3, true, []]) {
    it(`latest ${JSON.stringify(latest)}`, async () => {
      const shell = await openShell(browser, { check: ok({ has_update: true, latest }) });
      try {
        await waitForRow(shell.page);
        assert.deepEqual(await card(shell.page),
          { status: TEXT.optional(''), notes: TEXT.defaultNotes, primary: TEXT.download, secondary: TEXT.later });
        assert.equal(await installerAddress(shell), DEFAULT_INSTALLER);
      } finally {
        await shell.close();
      }
    });
  }

  it('long unbroken texts stay inside the card', async () => {
    const shell = await openShell(browser, {
      check: release({ version_name: `1.1.0-build.${'0123456789abcdef'.repeat(6)}`, changelog: `${'A'.repeat(300)}\n${CDN_ORIGIN}/${'x/'.repeat(80)}` }),
    });
    try {
      await waitForRow(shell.page);
      const widths = await shell.page.evaluate(() => ({
        page: document.documentElement.scrollWidth,
        notes: document.getElementById('notesText').scrollWidth <= document.getElementById('notesText').clientWidth,
        status: document.getElementById('statusText').scrollWidth <= document.getElementById('statusText').clientWidth,
      }));
      assert.deepEqual(widths, { page: 1280, notes: true, status: true });
    } finally {
      await shell.close();
    }
  });

  it('a huge body is read in full', async () => {
    const changelog = '更新说明 '.repeat(50000);
    const reply = json({ code: 1, data: { has_update: true, latest: { version_name: '1.1.0', changelog } }, padding: 'x'.repeat(16 << 20) });
    const shell = await openShell(browser, { check: reply });
    try {
      await waitForRow(shell.page);
      const state = await card(shell.page);
      assert.equal(state.status, TEXT.optional('1.1.0'));
      assert.equal(state.notes, changelog);
    } finally {
      await shell.close();
    }
  });

  it('deeply nested JSON leaves the page working', async () => {
    const depth = 100000;
    const body = `{"code":1,"data":{"has_update":true,"latest":{"version_name":"1.1.0"}},"deep":${'['.repeat(depth)}${']'.repeat(depth)}}`;
    const shell = await openShell(browser, { query: '?action=check_update', check: { body } });
    try {
      await waitForRow(shell.page);
      // Whether the engine parses this deep a value is its own affair: either
      // the update card or the offline card, never a stuck page.
      const state = await card(shell.page);
      assert.ok([TEXT.optional('1.1.0'), TEXT.offline].includes(state.status), state.status);
      await assertNoInjection(shell.page);
    } finally {
      await shell.close();
    }
  });

  it('markup in the whole reply never reaches the document as markup', async () => {
    const shell = await openShell(browser, {
      query: '?action=check_update',
      check: json({ code: 1, data: { has_update: true, latest: { version_name: SCRIPT, changelog: MARKUP, platform: MARKUP, channel: SCRIPT } } }),
    });
    try {
      await waitForRow(shell.page);
      await assertNoInjection(shell.page);
      const address = await installerAddress(shell);
      assert.ok(address.startsWith(`${CDN_ORIGIN}/api/client/download.php?action=file&platform=%3Cimg%20src%3Dx`), address);
      await assertNoInjection(shell.page);
    } finally {
      await shell.close();
    }
  });
});
