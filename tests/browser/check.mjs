// Opens an archive folder in headless Chromium (Debian's, driven by puppeteer-core) with the
// network off: every request that is not a file inside the folder (or the browser's own data:
// address) is failed and recorded.
// Checks that the top index lists every article of the manifest, that every image of every
// article page has loaded (natural width above 0), and that no request left the folder; saves a
// screenshot of the article page with the most media.
//
//   node check.mjs ARCHIVE_DIR SCREENSHOT.png
// Prints one JSON line with what it found; exit status 0 when every check holds.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [dir, shot] = process.argv.slice(2).map((p) => path.resolve(p));
const base = pathToFileURL(dir).href + '/';
const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'articles.json'), 'utf8'));
const problems = [];
const outside = [];

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--allow-file-access-from-files'],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 1200 });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    // data: addresses are the browser's own (the video controls' icons): nothing leaves for them.
    if (url.startsWith(base) || url.startsWith('data:')) {
      request.continue();
    } else {
      outside.push(url);
      request.abort('internetdisconnected');
    }
  });

  await page.goto(base + 'index.html', { waitUntil: 'load' });
  const links = await page.$$eval('tbody a', (as) => as.map((a) => a.href));
  if (links.length !== manifest.articles.length) {
    problems.push(`the index lists ${links.length} articles, the manifest ${manifest.articles.length}`);
  }
  for (const article of manifest.articles) {
    const want = base + article.folder + '/' + article.page;
    if (!links.includes(want)) problems.push(`the index does not link ${want}`);
  }

  const most = [...manifest.articles].sort((a, b) => b.media.length - a.media.length)[0];
  const pictured = most ? base + most.folder + '/' + most.page : '';
  for (const link of links) {
    await page.goto(link, { waitUntil: 'load' });
    const images = await page.$$eval('img', (imgs) =>
      imgs.map((img) => ({ src: img.currentSrc || img.src, width: img.naturalWidth })));
    for (const image of images) {
      if (!(image.width > 0)) problems.push(`${link}: the image ${image.src} did not load`);
    }
    if (link === pictured) await page.screenshot({ path: shot, fullPage: true });
  }
} finally {
  await browser.close();
}
for (const url of outside) problems.push(`a request left the archive: ${url}`);
console.log(JSON.stringify({ problems, outside }));
process.exit(problems.length === 0 ? 0 : 1);
