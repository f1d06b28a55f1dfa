// blockpage serve in headless Chromium:
//  - a page of a site on another local port embeds an image, a script, a stylesheet and an iframe from a
//    sinkholed host served by blockpage serve: the image is 1x1 and transparent, the console has no MIME-type or
//    Content-Security-Policy error about them, the iframe shows the block page with status 403;
//  - a top-level navigation to a sinkholed address shows the page with status 403;
//  - through a Squid proxy whose deny_info redirects to the server, a denied address full of markup shows the
//    page with exactly the address Chromium asked for.
//
//   node server_check.mjs CONFIG_JSON
// CONFIG_JSON: {"site": URL of the embedding page, "frameUrl" and "topUrl": sinkholed addresses, "topShown": the
// address its page shows, "proxy": proxy URL, "denied": a denied URL, "resolverRules": Chromium's host resolver
// rules that send the sinkholed names to the server}.
// Chromium: CHROMIUM, else chromium or chromium-browser on PATH.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { chromiumArgs, findChromium } from './chromium.mjs';

const failures = [];
const seen = [];
function check(condition, what) {
  if (!condition) failures.push(what);
}

async function launch(proxy, resolverRules) {
  const args = chromiumArgs();
  if (resolverRules) args.push(`--host-resolver-rules=${resolverRules}`);
  return chromium.launch({ executablePath: findChromium(), headless: true, args, ...(proxy ? { proxy } : {}) });
}

// The colour of the pixel at the centre of an element, from a screenshot read by ImageMagick.
async function centreColour(page, selector, work) {
  const file = path.join(work, 'element.png');
  await page.locator(selector).screenshot({ path: file });
  const size = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
  return execFileSync('convert', [file, '-format', `%[pixel:p{${size[0] >> 1},${size[1] >> 1}}]`, 'info:'],
    { encoding: 'utf8' }).trim();
}

async function embeddedResources(browser, config, work) {
  const page = await browser.newPage();
  const messages = [];
  page.on('console', (message) => messages.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => messages.push(`pageerror: ${error.message}`));
  const statuses = new Map();
  page.on('response', (response) => statuses.set(response.url(), response.status()));
  await page.goto(config.site, { waitUntil: 'load' });
  await page.waitForTimeout(300);

  const image = await page.evaluate(() => {
    const img = document.querySelector('#blocked-image');
    return { complete: img.complete, width: img.naturalWidth, height: img.naturalHeight };
  });
  check(image.complete && image.width === 1 && image.height === 1, `the image is not 1x1: ${JSON.stringify(image)}`);
  // Drawn 60x60 on a magenta box: a transparent pixel lets the magenta through.
  const colour = await centreColour(page, '#image-box', work);
  seen.push(`image centre ${colour}`);
  check(/^s?rgba?\(255,0,255/.test(colour.replace(/\s/g, '')), `the image is not transparent: ${colour}`);

  const bad = messages.filter((m) => /MIME|Content Security Policy|Refused|nosniff|stylesheet|script/i.test(m));
  check(bad.length === 0, `console errors about the blocked resources: ${bad.join(' | ')}`);
  const styled = await page.evaluate(() => getComputedStyle(document.body).color);
  check(styled === 'rgb(0, 0, 0)', `the blocked stylesheet changed the page: ${styled}`);
  check(await page.evaluate(() => window.__scriptRan === undefined), 'the blocked script ran');

  const frame = page.frames().find((f) => f !== page.mainFrame());
  check(frame, 'no iframe');
  if (frame) {
    check(statuses.get(frame.url()) === 403, `iframe status ${statuses.get(frame.url())}`);
    const text = await frame.evaluate(() => document.body.innerText);
    check(text.includes(config.frameUrl), `the iframe does not show ${config.frameUrl}`);
  }

  const top = await page.goto(config.topUrl, { waitUntil: 'load' });
  check(top.status() === 403, `top-level navigation status ${top.status()}`);
  check(top.headers()['content-type'] === 'text/html; charset=utf-8', 'top-level page is not text/html');
  const topText = await page.evaluate(() => document.body.innerText);
  check(topText.includes(config.topShown), `the top-level page does not show ${config.topShown}`);
  await page.close();
}

async function throughProxy(config) {
  const browser = await launch({ server: config.proxy });
  try {
    const page = await browser.newPage();
    const response = await page.goto(config.denied, { waitUntil: 'load' });
    const first = response.request().redirectedFrom();
    check(first, 'the proxy did not redirect');
    const asked = first ? first.url() : config.denied;
    check(response.status() === 403, `status through the proxy ${response.status()}`);
    const shown = await page.evaluate(() => [...document.querySelectorAll('bdi')].map((e) => e.textContent));
    seen.push(`through the proxy: ${asked} shown as ${JSON.stringify(shown[1])}`);
    check(shown.includes(asked), `the page does not show exactly ${asked}: ${JSON.stringify(shown)}`);
    check(await page.evaluate(() => window.__pwned === undefined), 'markup of the address ran');
  } finally {
    await browser.close();
  }
}

async function main() {
  const config = JSON.parse(process.argv[2]);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'blockpage-serve-'));
  const browser = await launch(null, config.resolverRules);
  try {
    await embeddedResources(browser, config, work);
  } finally {
    await browser.close();
  }
  if (config.proxy) await throughProxy(config);
  fs.rmSync(work, { recursive: true, force: true });
  if (failures.length) {
    for (const failure of failures) console.error(`server browser check: ${failure}`);
    process.exit(1);
  }
  console.log(`server browser check: all passed (${seen.join('; ')})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
