// blockpage serve over HTTPS in headless Chromium, with the test's CA in a fresh NSS database (HOME/.pki/nssdb):
//  - sinkhole: a blocked HTTPS address full of markup shows the block page with the address exactly and no
//    certificate error; an image from another blocked HTTPS name is the 1x1 GIF; a name never seen before
//    works on its first visit;
//  - through a bumping Squid: a denied HTTPS address is redirected to the block page over HTTPS, which shows the
//    address exactly.
//
//   node tls_check.mjs CONFIG_JSON
// CONFIG_JSON: {"home": HOME whose NSS database trusts the CAs, "resolverRules": Chromium's resolver rules,
// "blocked": a sinkholed https URL, "site": an http page embedding "#blocked-image" from another name,
// "fresh": a sinkholed https URL of a name never asked for, "proxy": Squid's URL (optional), "denied": an https
// URL Squid denies}.
import { chromium } from 'playwright-core';

import { chromiumArgs, findChromium } from './chromium.mjs';

const failures = [];
const seen = [];
function check(condition, what) {
  if (!condition) failures.push(what);
}

async function launch(config, options) {
  const args = chromiumArgs();
  if (options.resolverRules) args.push(`--host-resolver-rules=${options.resolverRules}`);
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args,
    env: { ...process.env, HOME: config.home },
    ...(options.proxy ? { proxy: { server: options.proxy } } : {}),
  });
}

// The address a page shows: the <bdi> elements of the page hold the blocked address.
async function shownAddresses(page) {
  return page.evaluate(() => [...document.querySelectorAll('bdi')].map((e) => e.textContent));
}

async function visit(page, url, what) {
  try {
    return await page.goto(url, { waitUntil: 'load' });
  } catch (error) {
    check(false, `${what}: ${url} did not load: ${error.message.split('\n')[0]}`);
    return null;
  }
}

async function sinkhole(config) {
  const browser = await launch(config, { resolverRules: config.resolverRules });
  try {
    const page = await browser.newPage();
    const top = await visit(page, config.blocked, 'sinkhole');
    if (top) {
      check(top.status() === 403, `sinkhole status ${top.status()}`);
      const asked = top.request().url();
      const shown = await shownAddresses(page);
      seen.push(`sinkhole: ${asked} shown as ${JSON.stringify(shown[1])}`);
      check(shown.includes(asked), `the page does not show exactly ${asked}: ${JSON.stringify(shown)}`);
      check(await page.evaluate(() => window.__pwned === undefined), 'markup of the address ran');
      const security = await top.securityDetails();
      check(security && security.protocol === 'TLS 1.3', `not TLS 1.3: ${JSON.stringify(security)}`);
      if (security) seen.push(`certificate for ${security.subjectName} from ${security.issuer}, ${security.protocol}`);
    }

    const site = await visit(page, config.site, 'embedding page');
    if (site) {
      const image = await page.evaluate(async () => {
        const img = document.querySelector('#blocked-image');
        if (!img.complete) await new Promise((resolve) => img.addEventListener('load', resolve, { once: true }));
        return { complete: img.complete, width: img.naturalWidth, height: img.naturalHeight };
      });
      check(image.width === 1 && image.height === 1, `the HTTPS image is not 1x1: ${JSON.stringify(image)}`);
      seen.push(`image ${image.width}x${image.height}`);
    }

    const fresh = await visit(page, config.fresh, 'first visit');
    if (fresh) {
      check(fresh.status() === 403, `first visit status ${fresh.status()}`);
      const shown = await shownAddresses(page);
      check(shown.includes(fresh.request().url()), `the first visit does not show ${fresh.request().url()}`);
      seen.push(`first visit of ${new URL(config.fresh).hostname}: ${fresh.status()}`);
    }
  } finally {
    await browser.close();
  }
}

async function throughProxy(config) {
  const browser = await launch(config, { proxy: config.proxy });
  try {
    const page = await browser.newPage();
    const response = await visit(page, config.denied, 'through Squid');
    if (!response) return;
    const first = response.request().redirectedFrom();
    check(first, 'Squid did not redirect');
    const asked = first ? first.url() : config.denied;
    check(response.url().startsWith('https://'), `the block page is not HTTPS: ${response.url()}`);
    check(response.status() === 403, `status through Squid ${response.status()}`);
    const shown = await shownAddresses(page);
    seen.push(`through Squid: ${asked} shown as ${JSON.stringify(shown[1])} at ${response.url().split('?')[0]}`);
    check(shown.includes(asked), `the page does not show exactly ${asked}: ${JSON.stringify(shown)}`);
  } finally {
    await browser.close();
  }
}

async function main() {
  const config = JSON.parse(process.argv[2]);
  if (config.blocked) await sinkhole(config);
  if (config.proxy) await throughProxy(config);
  if (failures.length) {
    for (const failure of failures) console.error(`tls browser check: ${failure}`);
    console.error(`tls browser check: seen ${seen.join('; ')}`);
    process.exit(1);
  }
  console.log(`tls browser check: all passed (${seen.join('; ')})`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
