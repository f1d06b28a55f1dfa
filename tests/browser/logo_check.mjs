// A page with the branding's logo in headless Chromium: loaded under the server's own host and in place under a
// blocked host (the server as the proxy, a sinkhole), the logo's image decoded, and no Content-Security-Policy
// violation of the page's two policies (its header's and its template's). The logo opened by itself (an SVG)
// runs none of its script.
//
//   node logo_check.mjs SERVER_URL BLOCKED_URL
// SERVER_URL: the server's http:// address; BLOCKED_URL: an address the sinkhole answers.
import { chromium } from 'playwright-core';

import { chromiumArgs, findChromium } from './chromium.mjs';

const [serverUrl, blockedUrl] = process.argv.slice(2);
const failures = [];

async function check(browser, options, url) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const violations = [];
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) violations.push(message.text());
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__violations = (window.__violations || []).concat(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const logos = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname === '/.blockpage/logo') logos.push(response);
  });
  try {
    await page.goto(url, { waitUntil: 'load' });
    const image = await page.evaluate(() => {
      const img = document.querySelector('header img.logo');
      return img ? { complete: img.complete, width: img.naturalWidth, src: img.src } : null;
    });
    if (!image) failures.push(`${url}: no logo on the page`);
    else if (!image.complete || image.width === 0) failures.push(`${url}: the logo ${image.src} did not decode`);
    if (logos.length !== 1 || logos[0].status() !== 200) failures.push(`${url}: the logo was asked for ${logos.length} times`);
    const seen = (await page.evaluate(() => window.__violations || [])).concat(violations);
    if (seen.length) failures.push(`${url}: policy violations: ${seen.join('; ')}`);
    // The logo by itself, as a document: an SVG's script stays inert under the answer's own policy.
    await page.goto(new URL('/.blockpage/logo', url).href, { waitUntil: 'load' });
    const ran = await page.evaluate(() => document.documentElement.getAttribute('data-ran'));
    if (ran !== null) failures.push(`${url}: the logo's script ran`);
  } finally {
    await context.close();
  }
}

const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: chromiumArgs() });
try {
  await check(browser, {}, `${serverUrl}web-site-control?url=${encodeURIComponent(blockedUrl)}&lang=ar`);
  await check(browser, { proxy: { server: serverUrl } }, blockedUrl);
} finally {
  await browser.close();
}
if (failures.length) {
  for (const failure of failures) console.log(failure);
  process.exit(1);
}
console.log('logo: loaded, no policy violation');
