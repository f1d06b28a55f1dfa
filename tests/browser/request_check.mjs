// An access request in headless Chromium through a proxy: the block page with its request form, the user's words
// typed in, a click on the button, and the answer saying it was received with the page's reference id.
// With "site": the address is loaded again and must be the site itself (an approval lets it through).
//
//   node request_check.mjs CONFIG_JSON
// CONFIG_JSON: {"proxy": proxy URL, "url": the blocked address, "justification": text, "site": false}.
// Prints "reference: ID" on success.
import { chromium } from 'playwright-core';

import { chromiumArgs, findChromium } from './chromium.mjs';

const config = JSON.parse(process.argv[2]);
const failures = [];
const browser = await chromium.launch({ executablePath: findChromium(), args: chromiumArgs(), proxy: { server: config.proxy, bypass: '<-loopback>' } });
try {
  const page = await browser.newPage();
  const first = await page.goto(config.url, { waitUntil: 'load' });
  if (config.site) {
    if (first.status() !== 200) failures.push(`the site's status is ${first.status()}`);
    const title = await page.title();
    if (title !== 'the site') failures.push(`the title is ${JSON.stringify(title)}`);
  } else {
    if (first.status() !== 403) failures.push(`the block page's status is ${first.status()}`);
    const form = page.locator('form[method="post"][action="/.blockpage/request"]');
    if ((await form.count()) !== 1) throw new Error('the page has no request form');
    const reference = await form.locator('input[name="reference"]').getAttribute('value');
    await form.locator('textarea[name="justification"]').fill(config.justification);
    const [response] = await Promise.all([
      page.waitForNavigation({ waitUntil: 'load' }),
      form.locator('button[type="submit"]').click(),
    ]);
    if (response.status() !== 200) failures.push(`the answer's status is ${response.status()}`);
    const text = await page.locator('main').textContent();
    if (!text.includes('was received')) failures.push(`the answer says ${JSON.stringify(text)}`);
    if (!text.includes(reference)) failures.push(`the answer does not name the reference ${reference}`);
    if (new URL(page.url()).host !== new URL(config.url).host) failures.push(`the answer is at ${page.url()}`);
    console.log(`reference: ${reference}`);
  }
} catch (error) {
  failures.push(error.message);
} finally {
  await browser.close();
}
if (failures.length) {
  for (const failure of failures) console.log(`FAIL: ${failure}`);
  process.exit(1);
}
