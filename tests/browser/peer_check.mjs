// blockpage serve behind a filtering peer (e2guardian, Privoxy, Squid with ICAP), in headless Chromium through it:
// each case opens an address and checks the status, whether the peer redirected or answered in place (the
// address bar keeps the blocked address), the addresses the page shows in its <bdi> elements and texts it holds;
// a case with "image" opens a page that embeds the address as an image and checks it is the 1x1 placeholder.
//
//   node peer_check.mjs CONFIG_JSON
// CONFIG_JSON: {"proxy": proxy URL, "ignoreHttpsErrors": bool, "cases": [{"url", "status", "redirected": bool,
// "shows": [address], "texts": [text], "image": page URL embedding url}]}.
// Chromium: CHROMIUM, else chromium or chromium-browser on PATH.
import { chromium } from 'playwright-core';

import { chromiumArgs, findChromium } from './chromium.mjs';

const failures = [];
const seen = [];

async function runCase(context, item) {
  const page = await context.newPage();
  const what = item.image ? `image ${item.url}` : item.url;
  try {
    if (item.image) {
      await page.goto(item.image, { waitUntil: 'load' });
      const image = await page.evaluate(() => {
        const img = document.querySelector('img');
        return { complete: img.complete, width: img.naturalWidth, height: img.naturalHeight };
      });
      seen.push(`${what}: ${JSON.stringify(image)}`);
      if (!(image.complete && image.width === 1 && image.height === 1)) failures.push(`${what}: not 1x1: ${JSON.stringify(image)}`);
      return;
    }
    const response = await page.goto(item.url, { waitUntil: 'load' });
    const redirected = response.request().redirectedFrom() !== null;
    if (redirected !== item.redirected) failures.push(`${what}: redirected ${redirected}, wanted ${item.redirected}`);
    if (!item.redirected && page.url() !== item.url) failures.push(`${what}: the address bar shows ${page.url()}`);
    if (response.status() !== item.status) failures.push(`${what}: status ${response.status()}, wanted ${item.status}`);
    const shown = await page.evaluate(() => [...document.querySelectorAll('bdi')].map((e) => e.textContent));
    const text = await page.evaluate(() => document.body.innerText);
    seen.push(`${what}: ${response.status()} shows ${JSON.stringify(shown[1] ?? shown[0])}`);
    for (const address of item.shows ?? []) {
      if (!shown.includes(address)) failures.push(`${what}: the page does not show exactly ${address}: ${JSON.stringify(shown)}`);
    }
    for (const wanted of item.texts ?? []) {
      if (!text.includes(wanted)) failures.push(`${what}: the page lacks ${JSON.stringify(wanted)}`);
    }
    if (await page.evaluate(() => window.__pwned !== undefined)) failures.push(`${what}: markup of the address ran`);
  } catch (error) {
    failures.push(`${what}: ${error.message}`);
  } finally {
    await page.close();
  }
}

async function main() {
  const config = JSON.parse(process.argv[2]);
  // Loopback goes through the proxy too, for the embedding sites on local ports.
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: chromiumArgs(),
    proxy: { server: config.proxy, bypass: '<-loopback>' },
  });
  try {
    const context = await browser.newContext({ ignoreHTTPSErrors: Boolean(config.ignoreHttpsErrors) });
    for (const item of config.cases) await runCase(context, item);
  } finally {
    await browser.close();
  }
  if (failures.length) {
    for (const failure of failures) console.error(`peer browser check: ${failure}`);
    process.exit(1);
  }
  console.log(`peer browser check: all passed (${seen.join('; ')})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
