import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBrowser } from './harness';

const WALLET = '7NodeMockWa11etPubkeyBase58Examp1eXXXXXXXXXX';
const h = useBrowser();
let page: Page & { errors: string[] };

afterEach(async () => {
  expect(page.errors).toEqual([]);
  await page.close();
});

async function open(query: string) {
  page = await h.page();
  // The simulator answers on the page's timers; a test holds that clock to see a state before an answer.
  await page.clock.install();
  await page.goto(`${h.url}/index.html${query}`);
}

const button = (name: string) => page.getByRole('button', { name, exact: true });
const doneSegments = () => page.locator('.setup-head .steps .s.done').count();
const texts = (selector: string) => page.locator(selector).allInnerTexts();
const flash = () => page.locator('.notice-lime').innerText();
const card = (name: string) => page.locator('.model-card', { has: page.locator('.model-name', { hasText: name }) });
const navigate = (label: string) => page.locator('.nav-item', { hasText: label }).click();

async function walkSetup() {
  await button('GET STARTED →').click();
  await page.locator('.wallet-key').waitFor();
  await page.getByRole('checkbox').check();
  await button('CONTINUE →').click();
  await page.getByRole('radio', { name: /LM STUDIO/ }).click();
  await page.locator('select').nth(0).selectOption('qwen2.5-7b-instruct');
  await page.locator('select').nth(1).selectOption('community/qwen2.5-7b-instruct');
  await button('FINISH SETUP').click();
  await page.locator('.shell').waitFor();
}

describe('the first-run setup on the simulator', () => {
  it('walks from the welcome through the wallet and the back-end to the dashboard', async () => {
    await open('');
    await page.locator('.setup').waitFor();
    const column = (await page.locator('.setup').boundingBox())!;
    expect(column.width).toBe(560);
    expect(column.x).toBe((1120 - 560) / 2);
    expect(column.height).toBe(780);
    expect(await doneSegments()).toBe(1);
    expect(await texts('.setup .card-title')).toEqual(['EARN WITH THIS MAC']);
    expect(await page.locator('.notice').innerText()).toBe(
      'HOW IT CONNECTS\nThe node dials out to gateway.tavo.example over WebSocket — works behind NAT and home Wi-Fi, nothing to port-forward.',
    );
    await h.screenshot(page, 'setup-0-welcome');

    // The simulated key stays on its way until the clock runs again.
    await page.clock.pauseAt(Date.now() + 60_000);
    await button('GET STARTED →').click();
    expect(await doneSegments()).toBe(2);
    const cont = button('CONTINUE →');
    expect(await page.locator('.checkline').innerText()).toBe('I backed up the keypair file for wallet …');
    // The tick may come before the key; CONTINUE waits for both.
    await page.getByRole('checkbox').check();
    expect(await cont.isDisabled()).toBe(true);
    expect(await page.locator('.wallet-key').count()).toBe(0);
    await page.clock.resume();
    await expect.poll(() => page.locator('.wallet-key').count()).toBe(1);
    expect(await page.locator('.wallet-key').innerText()).toBe(WALLET);
    expect(await page.locator('.checkline').innerText()).toBe('I backed up the keypair file for wallet 7NodeM…XXXX');
    expect(await page.locator('.wallet-path').innerText()).toBe('/Users/you/.config/solana/id.json');
    expect(await cont.isEnabled()).toBe(true);
    await h.screenshot(page, 'setup-1-wallet');

    await cont.click();
    expect(await doneSegments()).toBe(3);
    expect(await page.locator('.notice-warn').innerText()).toBe(
      "CLI NODE ALREADY RUNNING\nA tavo-node LaunchAgent (example.tavo.node) is active on this Mac. Don't run both for the same wallet — stop it first with launchctl unload -w ~/Library/LaunchAgents/example.tavo.node.plist",
    );
    expect(await texts('.opt')).toEqual([
      'AUTO (RECOMMENDED)\nwill use LM Studio on 127.0.0.1:1234',
      'LLAMA.CPP (MANAGED)\nnot installed — brew install llama.cpp',
      'LM STUDIO / CUSTOM SERVER\nLM Studio running — 3 model(s) loaded',
    ]);
    expect(await texts('.opt.selected .opt-title')).toEqual(['AUTO (RECOMMENDED)']);
    await page.getByRole('radio', { name: /LM STUDIO/ }).click();
    const url = page.getByLabel('UPSTREAM URL');
    expect(await url.inputValue()).toBe('http://127.0.0.1:1234/v1/chat/completions');
    await url.fill('http://127.0.0.1:9999/v1/chat/completions');
    await page.getByLabel('MODEL ID ON YOUR SERVER').selectOption('qwen2.5-7b-instruct');
    await page.getByLabel('model', { exact: true }).selectOption('community/qwen2.5-7b-instruct');
    expect(await page.locator('.picker-note').innerText()).toBe(
      'This machine: 64GB RAM. Models are Q4 GGUF, served at up to 32,768 ctx.',
    );
    await h.screenshot(page, 'setup-2-backend');
    await page.locator('.setup .scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await h.screenshot(page, 'setup-2-backend-end');

    await button('FINISH SETUP').click();
    await page.locator('.shell').waitFor();
    expect(await page.locator('.topbar .title').innerText()).toBe('OVERVIEW');
    expect(await page.locator('.kv', { hasText: 'Model' }).first().innerText()).toBe('Model\nqwen2.5-7b-instruct');
    // The report was read at boot, before the wallet existed.
    expect(await page.locator('.side-foot').innerText()).toContain('no wallet yet');
    await h.screenshot(page, 'setup-3-dashboard');

    await navigate('Settings');
    expect(await page.getByLabel('UPSTREAM URL').inputValue()).toBe('http://127.0.0.1:9999/v1/chat/completions');
    expect(await page.getByLabel('MODEL ID ON YOUR SERVER').inputValue()).toBe('qwen2.5-7b-instruct');
  });
});

describe('Models and Settings on the simulator', () => {
  it('Models marks and saves the choice, and tells a running node apart', async () => {
    await open('');
    await walkSetup();
    await navigate('Models');
    await expect.poll(() => card('qwen2.5-7b-instruct').locator('.kv').nth(2).innerText()).toBe(
      'Retail / 1M\n$0.0480 in · $0.1200 out',
    );
    expect(await texts('.model-card .pill-tiny')).toEqual(['SELECTED']);
    expect(await card('qwen2.5-7b-instruct').locator('.pill-tiny').innerText()).toBe('SELECTED');
    expect(await card('qwen2.5-7b-instruct').getByRole('button').innerText()).toBe('ACTIVE');
    expect(await card('qwen2.5-7b-instruct').getByRole('button').isDisabled()).toBe(true);
    expect(await page.locator('.content > p.muted').innerText()).toBe(
      'One node serves one model at a time. This machine: 64GB RAM · LM Studio detected.',
    );

    await card('phi-4').getByRole('button', { name: 'SELECT' }).click();
    await expect.poll(flash).toBe('Saved — phi-4 will be served on start');
    expect(await card('phi-4').locator('.pill-tiny').innerText()).toBe('SELECTED');
    await h.screenshot(page, 'models-stopped');

    await navigate('Overview');
    await button('START NODE').click();
    await expect.poll(() => page.getByTestId('sidebar-status').innerText()).toBe('SERVING');
    await navigate('Models');
    // The node serves what it started with; the saved choice waits for the next start.
    expect(await card('qwen2.5-7b-instruct').locator('.pill-tiny').innerText()).toBe('SERVING');
    expect(await card('phi-4').locator('.pill-tiny').innerText()).toBe('SELECTED');
    await page.locator('.model-card').first().getByRole('button', { name: 'SELECT' }).click();
    await expect.poll(flash).toBe('Saved — applies the next time the node starts');
    expect(await page.locator('.model-card').first().locator('.pill-tiny').innerText()).toBe('SELECTED');
    await h.screenshot(page, 'models-running');
  });

  it('Settings saves the clamped slots, keeps the typed value and switches launch at login', async () => {
    await open('');
    await walkSetup();
    await navigate('Settings');
    expect(await page.locator('.settings-col').count()).toBe(2);
    const [left, right] = [page.locator('.settings-col').nth(0), page.locator('.settings-col').nth(1)];
    expect(await left.locator('.card-title').allInnerTexts()).toEqual(['MODEL', 'INFERENCE BACKEND']);
    expect(await right.locator('.card-title').allInnerTexts()).toEqual(['APP', 'ADVANCED']);
    const l = (await left.boundingBox())!;
    const r = (await right.boundingBox())!;
    expect(l.width).toBeGreaterThanOrEqual(320);
    expect(r.x - (l.x + l.width)).toBe(14);
    expect(await page.locator('.notice-warn').count()).toBe(0);

    const toggle = page.getByRole('switch');
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    await toggle.click();
    await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('true');

    const slots = page.getByLabel('PARALLEL SLOTS');
    expect(await slots.inputValue()).toBe('2');
    await slots.fill('100');
    // The saved mark lasts 2 s on the page's clock, held while the test looks.
    await page.clock.pauseAt(Date.now() + 60_000);
    await button('SAVE').click();
    await expect.poll(() => page.locator('.settings-save .btn').innerText()).toBe('SAVED ✓');
    expect(await slots.inputValue()).toBe('100');
    await h.screenshot(page, 'settings');
    await page.clock.runFor(1999);
    expect(await page.locator('.settings-save .btn').innerText()).toBe('SAVED ✓');
    await page.clock.runFor(1);
    await expect.poll(() => page.locator('.settings-save .btn').innerText()).toBe('SAVE');

    // A fresh working copy comes from what was saved; launch at login is read back.
    await navigate('Models');
    await navigate('Settings');
    expect(await page.getByLabel('PARALLEL SLOTS').inputValue()).toBe('64');
    await expect.poll(() => page.getByRole('switch').getAttribute('aria-checked')).toBe('true');

    // Typed key by key: a cleared field stays empty under the cursor, so the next digits are
    // the number, and a leading minus stays in the field.
    for (const [keys, shown, saved] of [
      [['Backspace', 'Backspace', '8'], '8', '8'],
      [['Backspace', '-', '5'], '-5', '1'],
      [['Backspace', '2', '.', '5'], '2.5', '3'],
    ] as const) {
      const field = page.getByLabel('PARALLEL SLOTS');
      await field.click();
      await page.keyboard.press('End');
      for (const key of keys) await page.keyboard.press(key);
      expect(await field.inputValue()).toBe(shown);
      await button('SAVE').click();
      await expect.poll(() => page.locator('.settings-save .btn').innerText()).toBe('SAVED ✓');
      await page.clock.runFor(2000);
      await navigate('Models');
      await navigate('Settings');
      expect(await page.getByLabel('PARALLEL SLOTS').inputValue()).toBe(saved);
    }

    await page.clock.resume();
    await navigate('Overview');
    await button('START NODE').click();
    await expect.poll(() => page.getByTestId('sidebar-status').innerText()).toBe('SERVING');
    await navigate('Settings');
    expect(await page.locator('.notice-warn').innerText()).toBe(
      'NODE IS RUNNING\nChanges apply the next time the node starts.',
    );
    await h.screenshot(page, 'settings-running');
  });

  it('shows the sidebar wallet in its own case', async () => {
    await open('?dash');
    const wallet = page.locator('.side-foot .link');
    await wallet.waitFor();
    expect(await wallet.innerText()).toBe('7NodeM…XXXX');
  });
});
