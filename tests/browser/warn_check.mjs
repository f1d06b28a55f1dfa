// A warn page in headless Chromium through a proxy: the page with its Continue button, a click on it, and the site
// itself with every resource from its host (an image, a script); the pass cookie as the browser keeps it. With
// "repeat", the click is timed that many times, each in a fresh context (no cookie yet), and the median and p95
// from the click to the site's load event are printed.
//
//   node warn_check.mjs CONFIG_JSON
// CONFIG_JSON: {"proxy": proxy URL, "url": the blocked address, "button": the button's text, "repeat": N,
// "redirect": true for a redirect set-up (the warn page at "warnPage", the pass back in the address)}.
// Prints "cookie: JSON" (the blockpage_pass cookie), or in a redirect set-up "address: URL", on success.
import { chromium } from 'playwright-core';

import { chromiumArgs, findChromium } from './chromium.mjs';

const failures = [];

async function once(browser, config, check) {
  const context = await browser.newContext();
  const page = await context.newPage();
  // When the page itself saw the click (its clock's epoch time), told by the button's own listener.
  let clickedAt;
  await page.exposeFunction('__blockpageClicked', (at) => {
    clickedAt = at;
  });
  try {
    const warned = await page.goto(config.url, { waitUntil: 'load' });
    if (config.redirect && !page.url().startsWith(config.warnPage)) failures.push(`the warn page is at ${page.url()}`);
    if (warned.status() !== 403) failures.push(`the warn page's status is ${warned.status()}`);
    const button = page.locator('form[method="post"][action="/.blockpage/continue"] button[type="submit"]');
    if ((await button.count()) !== 1) {
      failures.push('the page has no Continue button');
      return null;
    }
    const label = (await button.textContent()).trim();
    if (check && label !== config.button) failures.push(`the button says ${JSON.stringify(label)}`);
    // In place the browser comes back to exactly the blocked address; a redirect set-up brings the pass in it, by
    // a page of the server's that goes on by itself.
    const arrived = (u) => (config.redirect ? u.href.startsWith(`${config.url}?blockpage_pass=1.`) : u.href === config.url);
    // When each step of the way was reached, from the click: the continue POST sent, the site's page asked for
    // (the POST answered), its head come, its last resource done.
    const phases = {};
    const mark = (name) => {
      if (phases[name] === undefined) phases[name] = performance.now() - start;
    };
    const onRequest = (request) => {
      if (request.method() === 'POST') mark('posted');
      else if (arrived(new URL(request.url()))) mark('asked');
    };
    const onResponse = (response) => {
      if (arrived(new URL(response.url()))) mark('head');
    };
    const onFinished = () => {
      phases.resources = performance.now() - start;
    };
    page.on('request', onRequest);
    page.on('response', onResponse);
    page.on('requestfinished', onFinished);
    await button.evaluate((b) => b.addEventListener('click', () => {
      window.__blockpageClicked(performance.timeOrigin + performance.now());
    }, { once: true }));
    const start = performance.now();
    const [response] = await Promise.all([
      page.waitForNavigation({ url: arrived, waitUntil: 'load' }),
      button.click(),
    ]);
    const elapsed = performance.now() - start;
    page.off('request', onRequest);
    page.off('response', onResponse);
    page.off('requestfinished', onFinished);
    // The browser's own figure: from the click the page saw to the site's load event ended, by the site's
    // navigation timing; and what the automation's click took before the page saw it (its actionability checks).
    const loaded = await page.evaluate(() => performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd);
    if (clickedAt !== undefined) {
      phases.browser = loaded - clickedAt;
      phases.automation = clickedAt - (performance.timeOrigin + start);
    }
    if (!check) return { elapsed, ...phases };
    if (!arrived(new URL(page.url()))) failures.push(`after Continue the address is ${page.url()}`);
    if (response.status() !== 200) failures.push(`the site's status is ${response.status()}`);
    const site = await page.evaluate(() => {
      const img = document.querySelector('img');
      return { ran: window.__siteScript === true, width: img ? img.naturalWidth : 0, title: document.title };
    });
    if (!site.ran) failures.push('the site\'s script did not run');
    if (site.width !== 2) failures.push(`the site's image is ${site.width} wide, not 2`);
    if (site.title !== 'the site') failures.push(`the title is ${JSON.stringify(site.title)}`);
    const cookies = (await context.cookies()).filter((c) => c.name === 'blockpage_pass');
    if (cookies.length !== (config.redirect ? 0 : 1)) failures.push(`${cookies.length} pass cookies`);
    else if (cookies.length) console.log(`cookie: ${JSON.stringify(cookies[0])}`);
    else console.log(`address: ${page.url()}`);
    // The page again: no warn page while the pass lasts.
    const again = await page.goto(config.url, { waitUntil: 'load' });
    if (again.status() !== 200) failures.push(`the site again: status ${again.status()}`);
    return elapsed;
  } catch (error) {
    failures.push(error.message);
    return null;
  } finally {
    await context.close();
  }
}

async function main() {
  const config = JSON.parse(process.argv[2]);
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: chromiumArgs(),
    proxy: { server: config.proxy, bypass: '<-loopback>' },
  });
  try {
    await once(browser, config, true);
    if (config.repeat) {
      const clicks = [];
      for (let i = 0; i < config.repeat && !failures.length; ++i) {
        const url = new URL(config.url);
        url.hostname = `r${i}.${url.hostname}`;
        const timed = await once(browser, { ...config, url: url.href }, false);
        if (timed !== null) clicks.push(timed);
      }
      const at = (name, q) => {
        const times = clicks.map((c) => c[name]).filter((t) => t !== undefined).sort((a, b) => a - b);
        return times.length ? times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)] : NaN;
      };
      console.log(`click to load: ${clicks.length} clicks, median ${at('elapsed', 0.5).toFixed(1)} ms, ` +
                  `p95 ${at('elapsed', 0.95).toFixed(1)} ms`);
      // The same for each step: the continue POST sent, the site's page asked for (the POST answered), its head,
      // its resources.
      for (const name of ['automation', 'posted', 'asked', 'head', 'resources', 'browser']) {
        console.log(`click to ${name}: median ${at(name, 0.5).toFixed(1)} ms, p95 ${at(name, 0.95).toFixed(1)} ms`);
      }
    }
  } finally {
    await browser.close();
  }
  if (failures.length) {
    for (const failure of failures) console.error(`warn check: ${failure}`);
    process.exit(1);
  }
  console.log('warn check: all passed');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
