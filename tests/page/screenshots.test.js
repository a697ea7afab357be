// Renders every card at the main window's size and keeps the pictures for a
// person to look at (PAGE_ARTIFACTS).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, openShell, waitForRow, until, release, NO_UPDATE, FAIL, TEXT,
} from './harness.js';

const ARTIFACTS = process.env.PAGE_ARTIFACTS || path.resolve(import.meta.dirname, '../../build/page-artifacts');

let browser;
before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); });

async function fontsFor(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName);
  } finally {
    await cdp.detach();
  }
}

const CHANGELOG = '1. 新增托盘菜单“检查更新”\n2. 修复工作台偶发白屏问题\n3. 提升弱网环境下的连接稳定性';

const CARDS = [
  ['checking', { check: { hold: true } }, TEXT.checking],
  ['offline', { query: '?action=check_update', check: FAIL }, TEXT.offline],
  ['update-optional', { check: release({ changelog: CHANGELOG }) }, TEXT.optional('1.1.0')],
  ['update-forced', { check: release({ version_name: '2.0.0', changelog: CHANGELOG }, { force_update: true }) }, TEXT.forced('2.0.0')],
  ['up-to-date', { query: '?action=check_update', check: NO_UPDATE }, TEXT.upToDate],
];

describe('screenshots', { concurrency: 5 }, () => {
  for (const [name, options, status] of CARDS) {
    it(name, async () => {
      const shell = await openShell(browser, { ...options, viewport: { width: 1280, height: 820 } });
      try {
        if (name === 'checking') await until(() => shell.held() === 1);
        else await waitForRow(shell.page);
        assert.equal(await shell.page.locator('#statusText').textContent(), status);
        await shell.page.evaluate(() => document.fonts.ready);
        // The CJK text must be drawn with a face that has CJK glyphs.
        for (const selector of ['h1', '#statusText', '.brand']) {
          const faces = await fontsFor(shell.page, selector);
          assert.ok(faces.some((f) => /CJK|WenQuanYi|Droid Sans Fallback/.test(f)), `${selector}: ${faces}`);
        }
        const file = path.join(ARTIFACTS, `shell-${name}.png`);
        await shell.page.screenshot({ path: file });
        assert.ok(statSync(file).size > 10000);
      } finally {
        await shell.close();
      }
    });
  }
});
