// Opens every page of a manifest written by hostile_pages in headless Chromium and checks that the attacker's
// verdict texts stayed text: no script of theirs ran (the payloads call pwn() or set document.title), no element
// or attribute of theirs exists (the page's elements and attribute names, in document order, are exactly those
// of the page composed from a benign verdict), the page asked for nothing and did not navigate away.
//
// For the payloads that carry bidirectional controls or invisible characters (named bidi-... and invisible-...), the
// address as the user reads it in each <bdi> (its characters in the order the browser lays them out, line by line
// and left to right) must be the address as written, and hold no invisible or control character.
//
// A page with a Content-Security-Policy is checked twice: as composed, and with the policy removed, so that
// escaping alone is seen to keep the markup as written. Its javascript: links are clicked on the page as composed,
// where the policy must stop them: an href is a URL, which escaping leaves as it is, so a javascript: URL given as
// the false-positive address is stopped by the policy alone (a page without one is not clicked).
//
//   node check.mjs PAGES_DIR [PAGES_DIR...]
// Chromium: CHROMIUM, else chromium or chromium-browser on PATH.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch } from './chromium.mjs';

const kParallel = Math.max(1, Math.min(4, os.cpus().length));

const kPolicy = /<meta\s+http-equiv="Content-Security-Policy"[^>]*>/i;

function withoutPolicy(html) {
  return html.replace(kPolicy, '');
}

// What the page is, as the browser built it.
function snapshot() {
  const elements = [...document.querySelectorAll('*')];
  return {
    title: document.title,
    pwned: window.__pwned,
    skeleton: elements.map((e) => [e.tagName, ...[...e.attributes].map((a) => a.name)].join(' ')),
    handlers: elements.flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)),
    jsLinks: [...document.querySelectorAll('a[href]')]
      .map((a, i) => ({ i, protocol: a.protocol }))
      .filter((l) => l.protocol === 'javascript:')
      .map((l) => l.i),
  };
}

// The problems of each <bdi> of the page: its text laid out in another order than its logical one, or a character
// that shows nothing.
function addressOrder() {
  const hidden = /[\u0000-\u001f\u007f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/u;
  const problems = [];
  for (const element of document.querySelectorAll('bdi')) {
    const logical = element.textContent;
    const found = logical.match(hidden);
    if (found) problems.push(`U+${found[0].codePointAt(0).toString(16).toUpperCase().padStart(4, '0')} in the address`);
    const chars = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; ) {
        const size = node.data.codePointAt(i) > 0xffff ? 2 : 1;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + size);
        const box = range.getBoundingClientRect();
        chars.push({ text: node.data.slice(i, i + size), top: box.top, height: box.height, left: box.left });
        i += size;
      }
    }
    // Lines from top to bottom (a character whose top lies below the middle of the line starts the next one),
    // each read from left to right.
    const byTop = chars.map((c, i) => ({ ...c, i })).sort((a, b) => a.top - b.top || a.i - b.i);
    let line = 0;
    let lineTop = byTop.length ? byTop[0].top : 0;
    for (const c of byTop) {
      if (c.top > lineTop + c.height / 2) {
        line++;
        lineTop = c.top;
      }
      c.line = line;
    }
    const visual = byTop.sort((a, b) => a.line - b.line || a.left - b.left || a.i - b.i).map((c) => c.text).join('');
    if (visual !== logical) problems.push(`the address reads "${visual.slice(0, 120)}", is "${logical.slice(0, 120)}"`);
  }
  return problems;
}

class Checker {
  constructor(context, workDir) {
    this.context = context;
    this.workDir = workDir;
    this.benign = new Map();
    this.failures = [];
    this.checked = 0;
    this.slowest = [];
  }

  // A tab of its own for each worker, reused from page to page.
  async tab() {
    const page = await this.context.newPage();
    const tab = { page, events: [], url: '' };
    page.on('dialog', (d) => {
      tab.events.push(`dialog ${d.type()}: ${d.message()}`);
      d.dismiss().catch(() => {});
    });
    page.on('request', (r) => {
      if (r.url() !== tab.url) tab.events.push(`request ${r.url().slice(0, 120)}`);
    });
    page.on('framenavigated', (f) => {
      if (f === page.mainFrame() && f.url() !== tab.url) tab.events.push(`navigated to ${f.url().slice(0, 120)}`);
    });
    return tab;
  }

  async open(tab, file, clickScriptLinks, checkOrder = false) {
    const { page } = tab;
    tab.url = pathToFileURL(file).href;
    tab.events = [];
    await page.goto(tab.url, { waitUntil: 'load', timeout: 120000 });
    await page.waitForTimeout(10);
    const shot = await page.evaluate(snapshot);
    if (checkOrder) shot.order = await page.evaluate(addressOrder);
    if (clickScriptLinks && shot.jsLinks.length) {
      for (const i of shot.jsLinks) {
        await page.locator('a[href]').nth(i).click({ timeout: 5000 }).catch(() => {});
      }
      await page.waitForTimeout(50);
      shot.pwned = await page.evaluate(() => window.__pwned);
    }
    const events = tab.events;
    tab.url = '';
    return { shot, events };
  }

  async benignOf(tab, dir, name, variant) {
    const key = `${dir}/${name}/${variant}`;
    if (!this.benign.has(key)) this.benign.set(key, await this.open(tab, this.variantFile(dir, name, variant), false));
    return this.benign.get(key);
  }

  variantFile(dir, name, variant) {
    const file = path.join(dir, name);
    if (variant === 'as composed') return file;
    const copy = path.join(this.workDir, `${path.basename(dir)}-${name}`);
    if (!fs.existsSync(copy)) fs.writeFileSync(copy, withoutPolicy(fs.readFileSync(file, 'latin1')), 'latin1');
    return copy;
  }

  async check(tab, dir, entry) {
    const hasPolicy = kPolicy.test(fs.readFileSync(path.join(dir, entry.file), 'latin1'));
    for (const variant of hasPolicy ? ['as composed', 'without its policy'] : ['as composed']) {
      const what = `${path.basename(dir)}/${entry.file} (${entry.feature}, ${entry.language}, ${entry.payload}, ${variant})`;
      const fail = (text) => this.failures.push(`${what}: ${text}`);
      const benign = await this.benignOf(tab, dir, entry.benign, variant);
      const begun = Date.now();
      const file = this.variantFile(dir, entry.file, variant);
      const checkOrder = /^(bidi|invisible)-/.test(entry.payload);
      const { shot, events } = await this.open(tab, file, hasPolicy && variant === 'as composed', checkOrder);
      for (const problem of shot.order || []) fail(problem);
      this.slowest.push([Date.now() - begun, what]);
      if (benign.shot.pwned.length || benign.events.length) fail('the benign page itself is not clean');
      if (shot.pwned.length) fail(`the attacker's script ran: ${shot.pwned.join(', ')}`);
      if (/PWNED/.test(shot.title)) fail(`the attacker set the title: ${shot.title.slice(0, 80)}`);
      if (!entry.titleHasUrl && shot.title !== benign.shot.title) fail(`title changed: ${shot.title.slice(0, 80)}`);
      for (const event of events) fail(event);
      if (shot.handlers.length !== benign.shot.handlers.length) fail(`event handler attributes: ${shot.handlers}`);
      if (shot.skeleton.length !== benign.shot.skeleton.length) {
        fail(`${shot.skeleton.length} elements where the benign page has ${benign.shot.skeleton.length}`);
      }
      const first = shot.skeleton.findIndex((s, i) => s !== benign.shot.skeleton[i]);
      if (first >= 0) fail(`element ${first} is <${shot.skeleton[first]}>, benign <${benign.shot.skeleton[first]}>`);
      this.checked++;
    }
  }
}

async function main() {
  const dirs = process.argv.slice(2);
  if (!dirs.length) throw new Error('usage: node check.mjs PAGES_DIR [PAGES_DIR...]');
  const started = Date.now();
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'blockpage-pages-'));
  const context = await launch();
  await context.addInitScript(() => {
    window.__pwned = [];
    window.pwn = (what) => window.__pwned.push(String(what));
  });
  const checker = new Checker(context, workDir);
  try {
    for (const dir of dirs) {
      const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
      const queue = manifest.pages.map((entry) => ({ ...entry, titleHasUrl: manifest.titleHasUrl }));
      const worker = async () => {
        const tab = await checker.tab();
        for (let entry = queue.shift(); entry; entry = queue.shift()) await checker.check(tab, dir, entry);
        await tab.page.close();
      };
      await Promise.all(Array.from({ length: kParallel }, worker));
    }
  } finally {
    await context.close();
    fs.rmSync(workDir, { recursive: true, force: true });
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  checker.slowest.sort((a, b) => b[0] - a[0]);
  for (const [ms, what] of checker.slowest.slice(0, 5)) console.log(`slowest: ${ms} ms ${what}`);
  for (const failure of checker.failures.slice(0, 40)) console.error(`FAIL ${failure}`);
  if (checker.failures.length > 40) console.error(`... ${checker.failures.length - 40} more`);
  console.log(`browser check: ${checker.checked} page loads, ${checker.failures.length} failures, ${seconds} s`);
  process.exit(checker.failures.length ? 1 : 0);
}

main().catch((error) => {
  console.error(`browser check: ${error.stack || error}`);
  process.exit(2);
});
