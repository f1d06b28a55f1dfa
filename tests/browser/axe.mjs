// Runs axe-core's WCAG 2.x A and AA rules in headless Chromium over every page of a gallery folder and its
// index.html, and fails on any violation. The pages forbid scripts; the browser context bypasses their policy so
// that axe itself can run in them.
//
//   node axe.mjs GALLERY_DIR
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { launch } from './chromium.mjs';

const kTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];
const kParallel = Math.max(1, Math.min(4, os.cpus().length));
const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

async function audit(page, file) {
  await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
  await page.addScriptTag({ path: axeSource });
  return page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }),
    kTags,
  );
}

async function main() {
  const dir = process.argv[2];
  if (!dir) throw new Error('usage: node axe.mjs GALLERY_DIR');
  const files = fs.readdirSync(dir).filter((name) => name.endsWith('.html')).sort();
  if (!files.includes('index.html') || files.length < 2) throw new Error(`${dir} holds no gallery`);
  const started = Date.now();
  const context = await launch({ bypassCSP: true, viewport: { width: 1024, height: 900 } });
  const violations = [];
  let audited = 0;
  let rules = 0;
  try {
    const queue = [...files];
    const worker = async () => {
      const page = await context.newPage();
      for (let name = queue.shift(); name; name = queue.shift()) {
        const result = await audit(page, path.join(dir, name));
        ++audited;
        rules = Math.max(rules, result.passes.length + result.violations.length + result.incomplete.length);
        for (const v of result.violations) {
          const nodes = v.nodes.slice(0, 3).map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim()}`);
          violations.push(`${name}: ${v.id} (${v.impact}): ${v.help}\n    ${nodes.join('\n    ')}`);
        }
      }
      await page.close();
    };
    await Promise.all(Array.from({ length: kParallel }, worker));
  } finally {
    await context.close();
  }
  for (const violation of violations.slice(0, 40)) console.error(`FAIL ${violation}`);
  if (violations.length > 40) console.error(`... ${violations.length - 40} more`);
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`axe: ${audited} pages (WCAG 2.x A and AA), ${violations.length} violations, ${seconds} s`);
  process.exit(violations.length ? 1 : 0);
}

main().catch((error) => {
  console.error(`axe: ${error.stack || error}`);
  process.exit(2);
});
